/*
 * Turns a response's status line and header block into the facts the exchange acts on: status
 * code, server version, persistence and content codings. A block is parsed in the order
 * StartParse, TakeField for its fields, FinishParse. The lists gathered on the way are members of
 * the record, so what FinishParse decides rests on that block alone, even when one record takes in
 * several blocks.
 */
#include "http/IdHTTPRecords.h"

#include <algorithm>
#include <utility>

#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPSupport.h"
#include "http/IdHTTPSyntax.h"
#include "text/IdGlobal.h"

const char* const ProtocolVersionString[2] = {"1.0", "1.1"};

const char* MethodName(TIdHTTPMethod AMethod) {
  // Indexed by TIdHTTPMethod.
  static const char* const kNames[] = {"HEAD", "GET", "POST", "OPTIONS", "TRACE", "PUT", "", "CONNECT"};
  return kNames[AMethod];
}

void IdHTTPSupport::RaiseInvalidHeaderLine(std::string_view ALine) {
  // Only the text before the colon is quoted, so a value, which may hold credentials, stays out of
  // the message; a line without a colon is quoted from its start.
  throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText),
                              {"header field \"" + Excerpt(ALine.substr(0, ALine.find(':'))) + "\""});
}

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : Client(AHTTP) { Route = rkDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : Client(AHTTP) {}

void TIdHTTPResponse::SetStatusLine(std::string ALine) {
  status_line_ = std::move(ALine);
  int minor = 0;
  if (!IdHTTPSyntax::ParseStatusLine(status_line_, status_code_, minor)) {
    // ParseStatusLine writes its outputs only on success, so without this the code of the previous
    // answer would remain.
    status_code_ = -1;
    return;
  }
  ServerVersion = minor == 0 ? pv1_0 : pv1_1;
}

void TIdHTTPResponse::StartParse(TIdHeaderParse& AParse) {
  set_cookies_.Clear();
  set_cookies2_.Clear();
  transfer_encodings_.Clear();
  content_encodings_.Clear();
  TIdResponseHeaderInfo::StartParse(AParse);
}

bool TIdHTTPResponse::TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) {
  TStringList* list = nullptr;
  if (AName.size() == 10 && SameText(AName, "Set-Cookie"))
    list = &set_cookies_;
  else if (AName.size() == 11 && SameText(AName, "Set-Cookie2"))
    list = &set_cookies2_;
  else if (AName.size() == 17 && SameText(AName, "Transfer-Encoding"))
    list = &transfer_encodings_;
  if (list == nullptr) {
    // Every field counts for the codings; the record keeps the first.
    if (AName.size() == 16 && SameText(AName, "Content-Encoding")) content_encodings_.Add(std::string(AValue));
    // A Content-Encoding field goes both ways, into the list here and on to the base class, while
    // the three fields matched above end in their own lists.
    return TIdResponseHeaderInfo::TakeField(AParse, AName, AValue);
  }
  list->Add(std::string(AValue));
  return true;
}

void TIdHTTPResponse::FinishParse(TIdHeaderParse& AParse) {
  TIdResponseHeaderInfo::FinishParse(AParse);
  // The rules of the version we spoke decide, not the server's version: a
  // server that has closed after its answer is caught by the close probe of
  // the reuse decision.
  if (Client->ProtocolVersion == pv1_0)
    persistent_connection_ =
        SameText(Trim(Connection), "KEEP-ALIVE") || SameText(Trim(ProxyConnection), "KEEP-ALIVE");
  else
    persistent_connection_ = !SameText(Trim(Connection), "CLOSE") && !SameText(Trim(ProxyConnection), "CLOSE");
  FinishCodings();
}

// With "gzip" and Decompress on, decoding_ takes the coding and the text stays empty; with
// Decompress off, Count stays 0 and the text names it.
void TIdHTTPResponse::FinishCodings() {
  decoding_.Count = 0;
  undecoded_codings_.clear();
  if (content_encodings_.Count() == 0) return;
  if (!Client->Decompress || !ReadContentCodings(content_encodings_, decoding_))
    undecoded_codings_ = ContentCodingList(content_encodings_);
}

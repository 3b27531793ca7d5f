#include "http/IdHTTPRecords.h"

#include <algorithm>
#include <utility>

#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "http/IdHTTPSupport.h"
#include "text/IdGlobal.h"

const char* const ProtocolVersionString[2] = {"1.0", "1.1"};

void IdHTTPSupport::RaiseInvalidHeaderLine(std::string_view ALine) {
  throw EIdHTTPInvalidRequest(IdText(TIdMsg::HTTPInvalidRequestText),
                              {"header field \"" + Excerpt(ALine.substr(0, ALine.find(':'))) + "\""});
}

namespace {

// Status code from a status line: the decimal number after the first word
// (blanks around it do not count), or -1.
int ParseStatusCode(std::string_view AStatusLine) {
  const size_t blank = AStatusLine.find(' ');
  if (blank == std::string_view::npos) return -1;
  std::string_view rest = AStatusLine.substr(blank + 1);
  while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
  const std::string_view code = rest.substr(0, rest.find(' '));
  if (code.empty() || code.size() > 9) return -1;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TIdHTTPRequest::TIdHTTPRequest(TIdCustomHTTP* AHTTP) : Client(AHTTP) { Route = rkDirect; }

TIdHTTPResponse::TIdHTTPResponse(TIdCustomHTTP* AHTTP) : Client(AHTTP) {}

void TIdHTTPResponse::SetStatusLine(std::string ALine) {
  status_line_ = std::move(ALine);
  status_code_ = ParseStatusCode(status_line_);
  const std::string_view version = std::string_view(status_line_).substr(std::min<size_t>(5, status_line_.size()), 3);
  if (version == "1.0")
    ServerVersion = pv1_0;
  else if (version == "1.1")
    ServerVersion = pv1_1;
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

void TIdHTTPResponse::FinishCodings() {
  decoding_.Count = 0;
  undecoded_codings_.clear();
  if (content_encodings_.Count() == 0) return;
  if (!Client->Decompress || !ReadContentCodings(content_encodings_, decoding_))
    undecoded_codings_ = ContentCodingList(content_encodings_);
}

// Owns: the fields of a request or response record and what the response parses from its header block.
// May call: the header records and the message catalogue; the response asks its client only for the version spoken.
//
// The request and response records of one HTTP exchange, the method and
// version names they use, and the errors of the HTTP client.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/IdException.h"
#include "http/IdContentCoding.h"
#include "http/IdHTTPHeaderInfo.h"
#include "platform/Streams.h"

class TIdCustomHTTP;

enum TIdHTTPProtocolVersion { pv1_0, pv1_1 };

// The version texts written after "HTTP/", indexed by TIdHTTPProtocolVersion.
extern const char* const ProtocolVersionString[2];

enum TIdHTTPOption { hoInProcessAuth, hoKeepOrigProtocol, hoForceEncodeParams };
using TIdHTTPOptions = std::set<TIdHTTPOption>;

enum TIdHTTPMethod { rmHead, rmGet, rmPost, rmOptions, rmTrace, rmPut, rmReserved, rmConnect };

// "GET", "HEAD", ... as on the request line; "" for rmReserved.
const char* MethodName(TIdHTTPMethod AMethod);

enum TIdHTTPRouteKind { rkDirect, rkDirectSecure, rkProxy, rkSecureTunnel };

enum TIdHTTPNextStep { nsFollowRedirect, nsFinished, nsUndefined, nsReadAndRetry, nsRetryAuthorized };

// A status the client does not accept. The message is the status line;
// ReplyCode the status code (-1 for an unreadable status line); ErrorBody the
// body that came with it (at most MaxErrorBodySize bytes of it).
class EIdHTTPProtocolException : public EIdProtocolReplyError {
public:
  EIdHTTPProtocolException(int32_t ACode, std::string AStatusText, std::string ABody)
      : EIdProtocolReplyError(ACode, std::move(AStatusText)), ErrorBody(std::move(ABody)) {}
  static EIdHTTPProtocolException CreateWithBody(int32_t Code, std::string StatusText, std::string Body) {
    return EIdHTTPProtocolException(Code, std::move(StatusText), std::move(Body));
  }
  std::string ErrorBody;
};

// A request that must not go out as it is: a line break or NUL in its
// target, host, credentials or a header value. Raised before anything is sent.
class EIdHTTPInvalidRequest : public EIdException {
public:
  using EIdException::EIdException;
};

// An answer that breaks the message framing or one of the client's bounds: a
// bad chunk size, a body cut short, a header block or interim series that is
// too long, too many redirects or tunnel attempts. The connection is closed.
class EIdHTTPMessageError : public EIdException {
public:
  using EIdException::EIdException;
};

// A body whose content coding cannot be undone: corrupt or cut-off coded
// data, or data that decodes to more than the client's ratio bound allows.
// The caller's stream holds what was decoded before it.
class EIdHTTPDecodingError : public EIdHTTPMessageError {
public:
  using EIdHTTPMessageError::EIdHTTPMessageError;
};

// A resumed call (ResumeFrom) whose answer does not continue the body where
// it was asked to: a 200 with the whole body, or a 206 that starts elsewhere.
// Nothing of that answer is written; the connection is closed.
class EIdHTTPRangeError : public EIdException {
public:
  using EIdException::EIdException;
};

class TIdHTTPRequest : public TIdRequestHeaderInfo {
public:
  explicit TIdHTTPRequest(TIdCustomHTTP* AHTTP);

  TIdCustomHTTP* Client;
  // First the URL the caller gave; ComposeRequest turns it into the
  // request-target text of the request line.
  std::string RequestURI;
  TIdHTTPMethod Verb = rmHead;
  // A method token of the caller's (DELETE, PATCH, ...), which the request
  // line carries instead of the verb's name. The verb still decides the
  // rest of the exchange: whether a body goes out, how an answer is read.
  // Empty: the verb's own name.
  std::string CustomMethod;
  // The token the request line carries; a view of this record's text or of
  // the static name, never of a temporary.
  std::string_view MethodToken() const {
    return CustomMethod.empty() ? std::string_view(MethodName(Verb)) : std::string_view(CustomMethod);
  }
  // The body of POST and PUT; not owned.
  TStream* BodySource = nullptr;
  TIdHTTPRouteKind Route = rkDirect;
};

class TIdHTTPResponse : public TIdResponseHeaderInfo {
public:
  explicit TIdHTTPResponse(TIdCustomHTTP* AHTTP);

  // The first line of the response as read.
  const std::string& StatusLine() const { return status_line_; }
  // Stores a new status line and reads its status code and version once.
  void SetStatusLine(std::string ALine);
  // The status code of an HTTP/1 status line ("HTTP/1." digit, a space,
  // three digits from 100 to 599, then the end or a space), or -1 for any
  // other line.
  int StatusCode() const { return status_code_; }
  // Whether the header block lets the connection carry another message,
  // by the rules of the version the client speaks. Decided when the block
  // is parsed; whether the connection really is still open is the client's
  // reuse decision.
  bool PersistentConnection() const { return persistent_connection_; }

  // The values of every "Set-Cookie", "Set-Cookie2" and "Transfer-Encoding"
  // field of the last header block, in order, gathered in the same pass that
  // parses the block.
  const TStringList& SetCookies() const { return set_cookies_; }
  const TStringList& SetCookies2() const { return set_cookies2_; }
  const TStringList& TransferEncodings() const { return transfer_encodings_; }

  // The content codings the client undoes on the body, in the order they
  // were applied: the answer's whole Content-Encoding list when the client
  // decodes (TIdCustomHTTP::Decompress) and knows every coding in it,
  // otherwise none.
  const TIdContentCodings& Decoding() const { return decoding_; }
  // The content codings the body keeps on its way into the caller's stream,
  // as one list in the order they were applied ("gzip, br"; "identity"
  // left out): empty when the client decodes them or there are none, the
  // answer's whole list when the client does not decode or a coding in it
  // is one it cannot undo. The body is then exactly as sent.
  const std::string& UndecodedCodings() const { return undecoded_codings_; }

  TIdCustomHTTP* Client;
  // Where the body of the current call goes; not owned. None means no body
  // is read for the caller.
  TStream* BodyStream = nullptr;
  // The version of the last valid status line: pv1_0 for "1.0", pv1_1
  // for "1.1" and any later minor version.
  TIdHTTPProtocolVersion ServerVersion = pv1_1;

protected:
  void StartParse(TIdHeaderParse& AParse) override;
  bool TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) override;
  // Also decides PersistentConnection and the codings to undo.
  void FinishParse(TIdHeaderParse& AParse) override;

private:
  void FinishCodings();

  std::string status_line_;
  int status_code_ = -1;
  bool persistent_connection_ = false;
  TStringList set_cookies_;
  TStringList set_cookies2_;
  TStringList transfer_encodings_;
  TStringList content_encodings_;
  TIdContentCodings decoding_;
  std::string undecoded_codings_;
};

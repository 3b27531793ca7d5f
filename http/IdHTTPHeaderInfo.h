// Typed HTTP header records: the entity fields shared by requests and
// responses, the request and response records, and the proxy settings. Each
// record writes itself out as header lines, fills itself from received lines,
// resets to its defaults and copies itself through Assign.
//
// Construction runs in phases: every record class that has fields of its own
// applies its defaults at the end of its own constructor (a base constructor
// cannot reach a derived reset in C++). A class derived from these records
// that overrides ResetFields must call ResetFields() in its constructor too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "http/IdAuthentication.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "text/IdHeaderList.h"

// What one pass over a received header block keeps while it runs: which
// fields were met already (of a field that comes more than once only the
// first counts, but for those read as lists), the length every
// "Content-Length" names so far, the first range text, and the local zone's
// offset, read once when a date needs it.
class TIdHeaderParse {
public:
  // True the first time a field of this number is met.
  bool First(unsigned AField) {
    const uint64_t bit = uint64_t(1) << AField;
    const bool first = (seen_ & bit) == 0;
    seen_ |= bit;
    return first;
  }
  TDateTime LocalOffset();

  int64_t Length = -1;
  bool LengthInvalid = false;
  // The first length that differs from Length, or -1.
  int64_t DifferingLength = -1;
  std::string RangeText;

private:
  uint64_t seen_ = 0;
  bool has_offset_ = false;
  TDateTime offset_ = 0;
};

class TIdEntityHeaderInfo : public TPersistent {
public:
  TIdEntityHeaderInfo();
  ~TIdEntityHeaderInfo() override;

  // Fills the parsed fields from HeaderLines in one pass over its lines.
  virtual void ParseHeaderLines();
  virtual void BuildHeaderLines();
  virtual void ResetFields();

  // The body length in bytes; -1 when unknown. 64-bit, so bodies beyond
  // 2 GiB keep their length.
  int64_t ContentLength() const { return content_length_; }
  // Also sets ContentLengthKnown to (AValue >= 0).
  void SetContentLength(int64_t AValue);

  TIdHeaderList& CustomHeaders() { return custom_headers_; }
  const TIdHeaderList& CustomHeaders() const { return custom_headers_; }
  // Copies the lines of AValue.
  void SetCustomHeaders(const TIdHeaderList& AValue);

  std::string CacheControl;
  // The lines of the latest build or of the latest received block.
  TIdHeaderList HeaderLines;
  std::string Connection;
  std::string ContentEncoding;
  std::string ContentLanguage;
  // Byte positions, 64-bit so that ranges of files past 4 GiB can be named.
  uint64_t ContentRangeEnd = 0;
  uint64_t ContentRangeStart = 0;
  std::string ContentType;
  std::string ContentVersion;
  // Local time; 0 or less means absent.
  TDateTime Date = 0;
  TDateTime Expires = 0;
  TDateTime LastModified = 0;
  std::string Pragma;
  bool ContentLengthKnown = false;
  // The received block carries "Content-Length" but no single length: a
  // value that is not 1*DIGIT within 63 bits (blanks around it aside), or
  // a list or repeated fields whose members differ. ContentLength is then
  // -1, and a reader cannot tell where the body ends: the message framing
  // is broken and the connection cannot carry another message. Set by
  // every ParseHeaderLines, cleared by ResetFields.
  bool ContentLengthInvalid = false;
  // When ContentLengthInvalid because the block names two different
  // lengths: the first one and the first that differs from it; otherwise
  // both -1.
  std::pair<int64_t, int64_t> DifferingLengths{-1, -1};

protected:
  void AssignTo(TPersistent* Dest) const override;

  // The steps of ParseHeaderLines: StartParse gives every parsed field the
  // value of an absent field, TakeField is handed each field in list order
  // (a record takes the fields it knows, true, and passes the others to the
  // record it derives from), and FinishParse settles what needs the whole
  // block.
  virtual void StartParse(TIdHeaderParse& AParse);
  virtual bool TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue);
  virtual void FinishParse(TIdHeaderParse& AParse);

  // Numbers of the fields of every record kind, for TIdHeaderParse::First.
  enum TField : unsigned {
    hfConnection, hfContentVersion, hfContentEncoding, hfContentLanguage, hfContentType, hfDate,
    hfLastModified, hfExpires, hfPragma, hfAccept, hfAcceptCharSet, hfAcceptEncoding, hfAcceptLanguage,
    hfHost, hfFrom, hfReferer, hfUserAgent, hfRange, hfLocation, hfServer, hfProxyConnection, hfContentRange,
    hfFirstFree
  };

private:
  void ResetEntityFields();

  int64_t content_length_ = -1;
  TIdHeaderList custom_headers_;
};

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdRequestHeaderInfo();
  ~TIdRequestHeaderInfo() override;

  void BuildHeaderLines() override;
  void ResetFields() override;

  std::string Accept;
  std::string AcceptCharSet;
  std::string AcceptEncoding;
  std::string AcceptLanguage;
  std::string From;
  std::string Password;
  std::string Referer;
  std::string UserAgent;
  std::string Username;
  std::string Host;
  bool BasicAuthentication = false;
  std::string ProxyConnection;
  // Created on demand (by BuildHeaderLines for Basic credentials, or by the
  // client's authorization hook); owned by the record.
  std::unique_ptr<TIdAuthentication> AuthHandler;

protected:
  void AssignTo(TPersistent* Dest) const override;
  void StartParse(TIdHeaderParse& AParse) override;
  bool TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) override;
  void FinishParse(TIdHeaderParse& AParse) override;

private:
  void ResetRequestFields();
  std::string AuthorizationFieldValue();
};

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdResponseHeaderInfo();
  ~TIdResponseHeaderInfo() override;

  // Parsing raises EConvertError when a received "Content-Range" has bounds
  // that are not numbers.
  void ResetFields() override;

  TIdHeaderList& ProxyAuthenticate() { return proxy_authenticate_; }
  const TIdHeaderList& ProxyAuthenticate() const { return proxy_authenticate_; }
  void SetProxyAuthenticate(const TIdHeaderList& AValue);
  TIdHeaderList& WWWAuthenticate() { return www_authenticate_; }
  const TIdHeaderList& WWWAuthenticate() const { return www_authenticate_; }
  void SetWWWAuthenticate(const TIdHeaderList& AValue);

  std::string Location;
  std::string Server;
  std::string ProxyConnection;

protected:
  void StartParse(TIdHeaderParse& AParse) override;
  bool TakeField(TIdHeaderParse& AParse, std::string_view AName, std::string_view AValue) override;
  void FinishParse(TIdHeaderParse& AParse) override;

private:
  void ResetResponseFields();

  TIdHeaderList proxy_authenticate_;
  TIdHeaderList www_authenticate_;
};

// The proxy settings of a client. Adds "Proxy-Authorization" to outgoing
// requests when credentials are configured.
class TIdProxyConnectionInfo : public TPersistent {
public:
  TIdProxyConnectionInfo();
  ~TIdProxyConnectionInfo() override;

  // Not virtual; leaves BasicAuthentication alone.
  void ResetFields();
  void AddProxyHeaders(TIdHeaderList& AList);

  int ProxyPort() const { return proxy_port_; }
  // A different port drops the authentication handler.
  void SetProxyPort(int AValue);
  const std::string& ProxyServer() const { return proxy_server_; }
  // A different server (ignoring letter case) drops the handler.
  void SetProxyServer(const std::string& AValue);

  std::unique_ptr<TIdAuthentication> AuthHandler;
  std::string ProxyPassword;
  std::string ProxyUsername;
  bool BasicAuthentication = false;

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  int proxy_port_ = 0;
  std::string proxy_server_;
};

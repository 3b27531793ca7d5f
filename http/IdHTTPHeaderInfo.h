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

#include "http/IdAuthentication.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "text/IdHeaderList.h"

class TIdEntityHeaderInfo : public TPersistent {
public:
  TIdEntityHeaderInfo();
  ~TIdEntityHeaderInfo() override;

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
  uint32_t ContentRangeEnd = 0;
  uint32_t ContentRangeStart = 0;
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

protected:
  void AssignTo(TPersistent* Dest) const override;

private:
  void ResetEntityFields();
  void ParseContentLength();

  int64_t content_length_ = -1;
  TIdHeaderList custom_headers_;
};

class TIdRequestHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdRequestHeaderInfo();
  ~TIdRequestHeaderInfo() override;

  void ParseHeaderLines() override;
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

private:
  void ResetRequestFields();
  std::string AuthorizationFieldValue();
};

class TIdResponseHeaderInfo : public TIdEntityHeaderInfo {
public:
  TIdResponseHeaderInfo();
  ~TIdResponseHeaderInfo() override;

  // Raises EConvertError when a received "Content-Range" has bounds that are
  // not numbers.
  void ParseHeaderLines() override;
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

private:
  void ResetResponseFields();
  void ParseContentRange();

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

// Shared pieces of the HTTP client tests: a fixture with a scripted server
// and a client set up as the viewer sets it up (a fresh component), plus
// small helpers to read streams, build URLs, compose requests without a
// network and watch a download's progress.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "http/IdHTTP.h"
#include "http/tests/ScriptedServer.h"
#include "platform/Streams.h"

namespace pixfetch_test {

inline std::string StreamText(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

inline std::string Ok(const std::string& ABody, const std::vector<std::string>& AHeaders = {}) {
  return Answer("HTTP/1.1 200 OK", AHeaders, ABody);
}

// An authorization handler that answers every request for credentials with
// AUser and APassword, counting the requests in *VCalls when given.
inline TIdOnAuthorization GiveCredentials(const std::string& AUser, const std::string& APassword,
                                          int* VCalls = nullptr) {
  return [=](TObject*, TIdAuthentication* AAuth, bool& Handled) {
    if (VCalls != nullptr) ++*VCalls;
    AAuth->SetLoginName(AUser);
    AAuth->SetLoginPassword(APassword);
    Handled = true;
  };
}

// Gives ARequest Basic credentials of its own, sent with every request.
inline void UseBasicCredentials(TIdHTTPRequest& ARequest, const std::string& AUser, const std::string& APassword) {
  ARequest.Username = AUser;
  ARequest.Password = APassword;
  ARequest.BasicAuthentication = true;
}

// Exposes the client's composition step: the target and the request line
// for a URL, without a network.
class ComposeProbe : public TIdHTTP {
public:
  ComposeProbe() : TIdHTTP(nullptr) {}
  void Compose(const std::string& AURL) {
    Request()->RequestURI = AURL;
    ComposeRequest(Request());
  }
};

// What a client reports of its downloads' progress while this watches: the
// size announced when a body starts, and the last count received.
class ReceiveProgress {
public:
  explicit ReceiveProgress(TIdHTTP& AHttp) : http_(AHttp) {
    http_.OnWorkBegin = [this](TObject*, TWorkMode AMode, int64_t AMax) {
      if (AMode == wmReceive) announced_ = AMax;
    };
    http_.OnWork = [this](TObject*, TWorkMode AMode, int64_t ACount) {
      if (AMode == wmReceive) last_ = ACount;
    };
  }
  ~ReceiveProgress() {
    http_.OnWorkBegin = nullptr;
    http_.OnWork = nullptr;
  }
  ReceiveProgress(const ReceiveProgress&) = delete;
  ReceiveProgress& operator=(const ReceiveProgress&) = delete;
  int64_t Announced() const { return announced_; }
  int64_t Last() const { return last_; }

private:
  TIdHTTP& http_;
  int64_t announced_ = 0;
  int64_t last_ = 0;
};

class ClientTest : public ::testing::Test {
protected:
  ClientTest() : http(std::make_unique<TIdHTTP>(nullptr)) {
    // A bound on every wait, so a fault shows as a failure and not a hang.
    http->ReadTimeout = 5000;
  }

  std::string Url(const std::string& APath) const { return Url(server, APath); }
  static std::string Url(const ScriptedServer& AServer, const std::string& APath) {
    return "http://127.0.0.1:" + std::to_string(AServer.Port()) + APath;
  }
  std::string HostValue() const { return "127.0.0.1:" + std::to_string(server.Port()); }

  // GET of APath into a fresh stream; returns the body.
  std::string Get(const std::string& APath) {
    TMemoryStream body;
    http->GetToStream(Url(APath), &body);
    return StreamText(body);
  }

  ScriptedServer server;
  std::unique_ptr<TIdHTTP> http;
};

}  // namespace pixfetch_test

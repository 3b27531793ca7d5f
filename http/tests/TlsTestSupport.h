// Test support for https: a certificate authority and server certificates
// made with the openssl program at run time, Debian's nginx serving files
// over TLS on a free loopback port, and the server side of a TLS session for
// scripted loopback peers.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "connection/tests/TcpTestPeer.h"
#include "http/tests/NginxPeer.h"
#include "http/tests/PeerProcess.h"

namespace pixfetch_test {

struct CertificateFiles {
  std::string Cert;
  std::string Key;
};

// A test certificate authority and the certificates the tests need, made
// once per test program into a temporary directory: ECDSA P-256 keys,
// SHA-256 signatures.
class TestCertificates {
public:
  TestCertificates() {
    const std::string d = dir_.Path();
    ::mkdir((d + "/issued").c_str(), 0755);
    WriteFile(d + "/index.txt", "");
    WriteFile(d + "/serial", "1000\n");
    WriteFile(d + "/ca.cnf", "[ ca ]\ndefault_ca = testca\n"
                             "[ testca ]\n"
                             "database = " + d + "/index.txt\n"
                             "new_certs_dir = " + d + "/issued\n"
                             "serial = " + d + "/serial\n"
                             "certificate = " + d + "/ca.pem\n"
                             "private_key = " + d + "/ca.key\n"
                             "default_md = sha256\n"
                             "policy = any_name\n"
                             "copy_extensions = copy\n"
                             "unique_subject = no\n"
                             "[ any_name ]\ncommonName = supplied\n");
    MakeAuthority("ca", "Pixfetch Test CA");
    MakeAuthority("other-ca", "Unknown Test CA");
    Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", "-days 30");
    Issue("wrong", "wrong.example", "DNS:wrong.example", "-days 30");
    // The host's name only in the subject's common name, no subjectAltName.
    Issue("cn-only", "localhost", "", "-days 30");
    Issue("expired", "localhost", "DNS:localhost,IP:127.0.0.1", "-startdate 20200101000000Z -enddate 20200201000000Z");
    Issue("client", "pixfetch client", "", "-days 30");
    // Signed by an authority the client does not trust.
    Request("untrusted", "localhost", "DNS:localhost,IP:127.0.0.1");
    RunShell("openssl x509 -req -in " + d + "/untrusted.csr -CA " + d + "/other-ca.pem -CAkey " + d +
             "/other-ca.key -set_serial 77 -days 30 -sha256 -copy_extensions copy -out " + d + "/untrusted.pem");
  }

  std::string CA() const { return dir_.File("ca.pem"); }
  CertificateFiles Server() const { return Pair("server"); }
  CertificateFiles WrongName() const { return Pair("wrong"); }
  CertificateFiles CommonNameOnly() const { return Pair("cn-only"); }
  CertificateFiles Expired() const { return Pair("expired"); }
  CertificateFiles Untrusted() const { return Pair("untrusted"); }
  CertificateFiles Client() const { return Pair("client"); }

private:
  CertificateFiles Pair(const std::string& AName) const {
    return {dir_.File(AName + ".pem"), dir_.File(AName + ".key")};
  }
  void MakeAuthority(const std::string& AName, const std::string& ASubject) {
    const std::string base = dir_.File(AName);
    RunShell("openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 30 -subj '/CN=" +
             ASubject + "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
             " -keyout " + base + ".key -out " + base + ".pem");
  }
  void Request(const std::string& AName, const std::string& ACommonName, const std::string& AAltNames) {
    const std::string base = dir_.File(AName);
    RunShell("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -subj '/CN=" + ACommonName +
             "'" + (AAltNames.empty() ? std::string() : " -addext subjectAltName=" + AAltNames) + " -keyout " + base +
             ".key -out " + base + ".csr");
  }
  void Issue(const std::string& AName, const std::string& ACommonName, const std::string& AAltNames,
             const std::string& AValidity) {
    Request(AName, ACommonName, AAltNames);
    const std::string base = dir_.File(AName);
    RunShell("openssl ca -batch -notext -config " + dir_.File("ca.cnf") + " " + AValidity + " -in " + base +
             ".csr -out " + base + ".pem");
  }

  TempDir dir_;
};

// One set of certificates for the whole test program.
inline const TestCertificates& Certificates() {
  static const TestCertificates certificates;
  return certificates;
}

// nginx serving files over TLS on a free loopback port, and on a second
// one without TLS when asked. Its access log shows the connection number
// and its request count, the request line and status, the
// Proxy-Authorization field and the TLS version of every request.
class TlsNginx {
public:
  struct Options {
    // By default the test authority's certificate for localhost and
    // 127.0.0.1.
    CertificateFiles Certificate = Certificates().Server();
    std::string Protocols = "TLSv1.2 TLSv1.3";
    // Extra TLS server settings (for example an old protocol's ciphers).
    std::string Extra;
    // Also serve plain http on a second port.
    bool PlainToo = false;
    // Also serve https on another port, in the same server and so with the
    // same session ticket key: a session of one port would be resumed on
    // the other if it were offered there.
    bool SecondTlsPort = false;
  };

  static std::string Program() { return NginxPeer::Program(); }

  TlsNginx() : TlsNginx(Options{}) {}
  explicit TlsNginx(const Options& AOptions) : plain_too_(AOptions.PlainToo), second_tls_(AOptions.SecondTlsPort) {
    nginx_.Serve("files/small.txt", "a small file\n");
    nginx_.Start({.Ports = 1u + (plain_too_ ? 1u : 0u) + (second_tls_ ? 1u : 0u),
                  .LogFormat = std::string(NginxPeer::kConnectionLog) +
                               " \"$http_proxy_authorization\" $ssl_protocol $ssl_session_reused",
                  .Servers = [&](const NginxPeer& ANginx) { return Server(ANginx, AOptions); }});
  }

  int Port() const { return nginx_.Port(); }
  int PlainPort() const { return plain_too_ ? nginx_.Port(1) : 0; }
  int SecondTlsPort() const { return second_tls_ ? nginx_.Port(plain_too_ ? 2 : 1) : 0; }
  std::string Url(const std::string& APath, const std::string& AHost = "localhost") const {
    return "https://" + AHost + ":" + std::to_string(Port()) + APath;
  }
  std::string SecondUrl(const std::string& APath) const {
    return "https://localhost:" + std::to_string(SecondTlsPort()) + APath;
  }
  std::string PlainUrl(const std::string& APath) const {
    return "http://localhost:" + std::to_string(PlainPort()) + APath;
  }
  // Where the served files are: /files/NAME, and /filtered/NAME for the
  // same file sent without a length (chunked, or until the close for an
  // HTTP/1.0 request).
  std::string FilesDir() const { return nginx_.Root() + "/files"; }
  std::string AccessLog() const { return nginx_.AccessLog(); }
  std::string AccessLogOf(size_t ALines) const { return nginx_.AccessLogOf(ALines); }

private:
  std::string Server(const NginxPeer& ANginx, const Options& AOptions) const {
    return "  server {\n"
           "    listen 127.0.0.1:" + std::to_string(ANginx.Port()) + " ssl;\n" +
           (plain_too_ ? "    listen 127.0.0.1:" + std::to_string(ANginx.Port(1)) + ";\n" : std::string()) +
           (second_tls_ ? "    listen 127.0.0.1:" + std::to_string(SecondTlsPort()) + " ssl;\n" : std::string()) +
           "    server_name localhost;\n"
           "    ssl_certificate " + AOptions.Certificate.Cert + ";\n"
           "    ssl_certificate_key " + AOptions.Certificate.Key + ";\n"
           "    ssl_protocols " + AOptions.Protocols + ";\n" + AOptions.Extra +
           "    ssl_client_certificate " + Certificates().CA() + ";\n"
           "    ssl_verify_client optional;\n"
           "    root " + ANginx.Root() + ";\n"
           "    location /filtered/ { alias " + FilesDir() + "/; sub_filter_types *; "
           "sub_filter 'no such text in any file' ''; }\n"
           "    location = /setcookie { add_header Set-Cookie \"s=1; Path=/; Secure\"; "
           "add_header Set-Cookie \"p=2; Path=/\"; return 200 \"set\\n\"; }\n"
           "    location = /echocookie { return 200 \"[$http_cookie]\\n\"; }\n"
           "    location = /clientcert { return 200 \"$ssl_client_verify $ssl_client_s_dn\\n\"; }\n"
           "  }\n";
  }

  const bool plain_too_;
  const bool second_tls_;
  NginxPeer nginx_;
};

// The server side of one TLS session over a scripted peer's connection, in
// the test's own code: the peer's descriptor goes straight to OpenSSL.
class TlsServerSide {
public:
  TlsServerSide(tcptest::PeerConnection& AConnection, const CertificateFiles& ACertificate)
      : context_(SSL_CTX_new(TLS_server_method())) {
    if (!context_ || SSL_CTX_use_certificate_chain_file(context_.get(), ACertificate.Cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_.get(), ACertificate.Key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("server certificate not usable");
    ssl_.reset(SSL_new(context_.get()));
    SSL_set_fd(ssl_.get(), AConnection.Handle());
    if (SSL_accept(ssl_.get()) != 1) {
      ERR_clear_error();
      throw std::runtime_error("TLS accept failed");
    }
  }
  ~TlsServerSide() { ERR_clear_error(); }

  // Reads until the request head (up to the empty line) is in.
  std::string ReceiveHead() {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl_.get(), buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("TLS read failed");
      head.append(buf, static_cast<size_t>(n));
    }
    return head;
  }
  void Send(const std::string& AData) {
    if (SSL_write(ssl_.get(), AData.data(), static_cast<int>(AData.size())) != static_cast<int>(AData.size()))
      throw std::runtime_error("TLS write failed");
  }
  // Sends close_notify (the TCP connection stays to the script).
  void SendCloseNotify() { SSL_shutdown(ssl_.get()); }

private:
  struct Free {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
  };
  std::unique_ptr<SSL_CTX, Free> context_;
  std::unique_ptr<SSL, Free> ssl_;
};

}  // namespace pixfetch_test

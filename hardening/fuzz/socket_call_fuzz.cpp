// libFuzzer target: whole HTTP calls through the client's socket handler
// over real loopback connections, two calls per input on one client, to a
// peer on its own thread (LoopbackPeer.h). The peer may first play a SOCKS
// 4, 4A or 5 proxy (its greeting is the proxy's replies, read by the SOCKS
// exchange of the handler), then answers each request. The client receives
// in slices of a size the input picks, may have its lines limited to a few
// bytes (cut or refused), and may see its traffic through a chain of two
// intercepts.
//
// Input: a settings byte, a receive size byte (0: the default size; else
// that many bytes per receive), a line limit byte (0: the default; else
// that many bytes), a greeting length byte and the greeting, then the
// peer's piece sizes and connections as PeerScript.h reads them, each
// connection's bytes cut into one answer per request at each "<<answer>>".
// Settings: bits 0-1 SOCKS (none, 4, 4A, 5), bit 2 SOCKS 5 credentials,
// bit 3 the intercepts, bit 4 over-long lines are cut (else refused), bit 5
// a silent peer after its script (else it closes), bit 6 HTTP/1.0, bit 7 the
// calls are POSTs with a small body.
//
// Rules: every call ends in success or an error of the family (or the
// platform's conversion error of a bad Content-Range); an error other than
// a refused status leaves the connection closed; a connection carries HTTP
// only after a SOCKS reply that grants it; what the intercepts see received
// is what the peer sent after the SOCKS reply, and what they see sent holds
// every byte the peer received after the SOCKS request, in order; without
// SOCKS every request head is clean.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdIntercept.h"
#include "core/IdException.h"
#include "hardening/fuzz/FuzzInput.h"
#include "hardening/fuzz/KeepStack.h"
#include "hardening/fuzz/LoopbackPeer.h"
#include "hardening/fuzz/PeerScript.h"
#include "hardening/tests/PeerOracles.h"
#include "hardening/tests/ScriptedConnections.h"
#include "http/IdHTTP.h"
#include "platform/Streams.h"
#include "proxy/IdSocks.h"

namespace {

enum TSettings : uint8_t {
  stSocksMask = 3,
  stSocksCredentials = 4,
  stIntercepts = 8,
  stSplitLines = 16,
  stSilentEnd = 32,
  stVersion10 = 64,
  stPost = 128,
};

constexpr std::string_view kNextAnswer = "<<answer>>";

// The peer's scripts: one per connection, each cut into its answers.
std::vector<fuzzing::TLoopbackScript> ReadScripts(fuzzing::TFuzzInput& AInput, const std::string& AGreeting,
                                                  bool ASilentEnd) {
  std::vector<size_t> pieces(AInput.Byte() % 8);
  for (size_t& piece : pieces) piece = AInput.Byte();
  std::vector<fuzzing::TLoopbackScript> scripts;
  std::string_view bytes = AInput.Rest();
  while (!bytes.empty() && scripts.size() < fuzzing::kMaxConnections) {
    const size_t cut = bytes.find(fuzzing::kNextConnection);
    std::string_view connection = bytes.substr(0, cut);
    bytes.remove_prefix(cut == std::string_view::npos ? bytes.size() : cut + fuzzing::kNextConnection.size());
    fuzzing::TLoopbackScript& script = scripts.emplace_back();
    script.Greeting = AGreeting;
    script.Pieces = pieces;
    script.SilentEnd = ASilentEnd;
    for (;;) {
      const size_t end = connection.find(kNextAnswer);
      script.Answers.emplace_back(connection.substr(0, end));
      if (end == std::string_view::npos) break;
      connection.remove_prefix(end + kNextAnswer.size());
    }
  }
  return scripts;
}

// What the intercepts saw of one connection, from its attach on.
struct TSeen {
  uint16_t LocalPort = 0;
  std::string Received;
  std::string Sent;
};

std::string Text(TMemoryStream& AStream) {
  return std::string(static_cast<const char*>(AStream.Memory()), static_cast<size_t>(AStream.Size()));
}

// An intercept that records, and an inner one that passes everything on,
// so the chain is walked both ways.
class TRecordingIntercepts {
public:
  TRecordingIntercepts() {
    outer_.SetInnerIntercept(&inner_);
    outer_.OnConnect = [this](TObject*) {
      const auto* connection = dynamic_cast<TIdTCPConnection*>(outer_.AttachedConnection());
      TSeen& seen = Seen.emplace_back();
      if (connection != nullptr && connection->SocketIOHandler() != nullptr &&
          connection->SocketIOHandler()->SocketHandle() != nullptr)
        seen.LocalPort = static_cast<uint16_t>(connection->SocketIOHandler()->SocketHandle()->Port);
    };
    outer_.OnReceive = [this](TObject*, TMemoryStream& AStream) { Current().Received += Text(AStream); };
    outer_.OnSend = [this](TObject*, TMemoryStream& AStream) { Current().Sent += Text(AStream); };
  }
  TIdConnectionIntercept* Chain() { return &outer_; }
  std::vector<TSeen> Seen;

private:
  TSeen& Current() {
    fuzzing::Check(!Seen.empty(), "the intercept saw traffic before it was attached");
    return Seen.back();
  }
  TIdConnectionIntercept inner_{nullptr};
  TIdConnectionIntercept outer_{nullptr};
};

constexpr std::string_view kPostBody = "field=value&other=1";

void Call(TIdHTTP& AHttp, const std::string& AURL, bool APost, TIdIOHandlerSocket& AHandler) {
  TMemoryStream body;
  TStringStream source{std::string(kPostBody)};
  bool closed_expected = false;
  try {
    AHttp.ExecuteRequest(APost ? rmPost : rmGet, AURL, APost ? &source : nullptr, &body);
  } catch (const EIdHTTPProtocolException&) {
  } catch (const EIdException&) {
    closed_expected = true;
  } catch (const EConvertError&) {
    // A Content-Range whose bounds are no numbers.
    closed_expected = true;
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("an error outside the family: ") + e.ClassName() + " " + e.Message());
  } catch (const std::exception& e) {
    fuzzing::Fail(std::string("a foreign exception: ") + e.what());
  }
  if (closed_expected) fuzzing::Check(!AHandler.IsOpen(), "the connection stayed open after an error");
}

// The rules on one connection as the peer and, when attached, the
// intercepts saw it. AGranted is the length of the SOCKS reply that grants
// the exchange (0: none), ASocks whether there was one.
void CheckConnection(const fuzzing::TLoopbackRecord& ARecord, const TSeen* ASeen, size_t AGranted, bool ASocks) {
  const std::string_view received = ARecord.Received;
  // The handler hands the connection over only after a granting reply: no
  // request line goes out before.
  if (ASocks && AGranted == 0)
    fuzzing::Check(received.find(" HTTP/1.") == std::string_view::npos,
                   "a request went out after a SOCKS reply that did not grant it");
  if (ASeen == nullptr) return;
  const std::string_view sent = std::string_view(ARecord.Sent).substr(std::min(AGranted, ARecord.Sent.size()));
  fuzzing::Check(sent.starts_with(ASeen->Received), "the intercepts saw bytes the peer did not send");
  // The SOCKS request went out before the intercepts were attached; from
  // the first request line on, every byte came through them.
  const std::string_view through = ASeen->Sent;
  const size_t at = ASocks ? received.find(through.substr(0, through.find("\r\n"))) : 0;
  if (at != std::string_view::npos)
    fuzzing::Check(through.starts_with(received.substr(at)), "the peer received bytes the intercepts did not send");
}

// Every head the client wrote is whole and clean.
void CheckHeads(std::string AReceived, std::string_view ABody) {
  for (size_t at; !ABody.empty() && (at = AReceived.find(ABody)) != std::string::npos;) AReceived.erase(at, ABody.size());
  for (size_t end; (end = AReceived.find("\r\n\r\n")) != std::string::npos; AReceived.erase(0, end + 4))
    if (!hardening::IsCleanHead(AReceived.substr(0, end + 4))) fuzzing::Fail("a request head is not clean: " + AReceived);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::KeepStackAlive();
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const uint8_t receive_size = input.Byte();
  const uint8_t line_limit = input.Byte();
  const std::string greeting(input.Take(input.Byte()));
  const auto version = static_cast<TSocksVersion>(settings & stSocksMask);
  const bool socks = version != svNoSocks;
  const bool credentials = version == svSocks5 && (settings & stSocksCredentials) != 0;
  fuzzing::TLoopbackPeer peer(ReadScripts(input, greeting, settings & stSilentEnd));

  TRecordingIntercepts intercepts;
  TIdIOHandlerSocket handler(nullptr);
  // Each small write goes at once: a SOCKS request after the greeting would
  // otherwise wait for the peer's delayed acknowledgement.
  handler.UseNagle = false;
  {
    TIdHTTP http(nullptr);
    http.SetIOHandler(&handler);
    if (settings & stIntercepts) http.SetIntercept(intercepts.Chain());
    // Short: a peer that has said all it will costs a wait of this length.
    http.ReadTimeout = 3;
    http.ProtocolVersion = settings & stVersion10 ? pv1_0 : pv1_1;
    if (receive_size != 0) http.RecvBufferSize = receive_size;
    if (line_limit != 0) http.MaxLineLength = line_limit;
    http.MaxLineAction = settings & stSplitLines ? maSplit : maException;
    if (socks) {
      TIdSocksInfo& info = *handler.SocksInfo();
      info.Version = version;
      info.Host = "127.0.0.1";
      info.Port = peer.Port();
      info.Authentication = credentials ? saUsernamePassword : saNoAuthentication;
      info.Username = "fuzzer";
      info.Password = "secret";
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(peer.Port());
    for (const char* path : {"/p", "/q"}) Call(http, origin + path, settings & stPost, handler);
    http.SetIntercept(nullptr);
    http.SetIOHandler(nullptr);
  }
  handler.CloseChannel();
  peer.Stop();

  for (const fuzzing::TLoopbackRecord& record : peer.Records()) {
    // The SOCKS exchange reads the greeting and, where that is short, the
    // first answer's bytes after it.
    const size_t granted = socks ? hardening::GrantedSocksReplyLength(record.Sent, version, credentials) : 0;
    const TSeen* seen = nullptr;
    for (const TSeen& s : intercepts.Seen)
      if (s.LocalPort == record.ClientPort) seen = &s;
    CheckConnection(record, seen, granted, socks);
    if (!socks) CheckHeads(record.Received, settings & stPost ? kPostBody : std::string_view());
  }
  return 0;
}

// libFuzzer target: compressed answers through GetToStream with Decompress
// on, over a scripted connection (no sockets) that hands the answer over in
// pieces the input chooses, so every coding's decoder meets its data cut
// at any byte.
//
// Input: a settings byte, a count byte N (0 to 7) and N piece sizes (see
// PeerScript.h), then the payload. Settings: bits 0-2 the Content-Encoding
// list, bits 3-4 the framing (length, chunked in pieces of 1 to 256 bytes,
// until the close), bit 5 round trip, bit 6 a largest body of kMaxBody
// bytes. Without round trip the payload is the coded body as the peer
// sends it; with it the payload is the decoded body, which the target codes
// with the libraries' encoders before the peer sends it.
//
// Rules: every call ends in success or an error of the family; a body
// never grows past the ratio bound, nor past the largest body when one is
// set; a round trip decodes to the payload exactly, unless the largest
// body stopped it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/IdException.h"
#include "hardening/fuzz/FuzzInput.h"
#include "hardening/fuzz/KeepStack.h"
#include "hardening/fuzz/PeerScript.h"
#include "hardening/tests/ScriptedConnections.h"
#include "http/IdDecodingStream.h"
#include "http/IdHTTP.h"
#include "http/tests/CodingSamples.h"
#include "platform/Streams.h"

namespace {

using pixfetch_test::Coding;

enum TSettings : uint8_t {
  stCodings = 7,
  stFraming = 24,
  stRoundTrip = 32,
  stMaxBody = 64,
};

constexpr int64_t kMaxBody = 1000;

struct TCodingList {
  const char* Field;
  // The encoders, in the order the field lists them.
  std::vector<Coding> Encoders;
};

const TCodingList kLists[] = {
    {"gzip", {Coding::Gzip}},
    {"deflate", {Coding::Zlib}},
    {"deflate", {Coding::RawDeflate}},
    {"br", {Coding::Brotli}},
    {"zstd", {Coding::Zstd}},
    {"gzip, br", {Coding::Gzip, Coding::Brotli}},
    {"zstd, deflate", {Coding::Zstd, Coding::RawDeflate}},
    {"identity, GZIP, zstd", {Coding::Gzip, Coding::Zstd}},
};

std::string Chunked(std::string_view ABody, size_t AChunk) {
  std::string out;
  char size[32];
  while (!ABody.empty()) {
    const std::string_view piece = ABody.substr(0, AChunk);
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out.append(size).append(piece).append("\r\n");
    ABody.remove_prefix(piece.size());
  }
  return out + "0\r\n\r\n";
}

std::string Answer(const std::string& AField, uint8_t AFraming, std::string_view ABody) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: " + AField + "\r\n";
  switch (AFraming) {
    case 0:
      return head + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + std::string(ABody);
    case 1:
      return head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(ABody, 1 + ABody.size() % 256);
    default:
      return head + "Connection: close\r\n\r\n" + std::string(ABody);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  fuzzing::KeepStackAlive();
  fuzzing::TFuzzInput input(AData, ASize);
  const uint8_t settings = input.Byte();
  const bool round_trip = settings & stRoundTrip;
  std::vector<uint8_t> sizes(input.Byte() % 8);
  // A round trip has no waits that time out: its body is to arrive whole.
  for (uint8_t& size : sizes) size = round_trip ? std::max<uint8_t>(input.Byte(), 1) : input.Byte();
  const std::string_view payload = input.Rest();

  const TCodingList& list = kLists[settings & stCodings];
  std::string body(payload);
  if (round_trip)
    for (Coding coding : list.Encoders) body = pixfetch_test::Encode(coding, body);

  hardening::TScriptedPeer peer;
  TScriptedIOHandler& connection = peer.Prepare();
  fuzzing::QueuePieces(connection, Answer(list.Field, (settings & stFraming) >> 3, body), sizes);
  connection.ScriptEnd = TScriptedIOHandler::seClose;

  TIdHTTP http(nullptr);
  http.SetIOHandler(&peer);
  http.ReadTimeout = 20;
  http.Decompress = true;
  if (settings & stMaxBody) http.MaxBodySize = kMaxBody;
  TMemoryStream out;
  bool success = false;
  try {
    http.GetToStream("http://fuzz.test/", &out);
    success = true;
  } catch (const EIdException&) {
  } catch (const Exception& e) {
    fuzzing::Fail(std::string("an error outside the family: ") + e.ClassName() + " " + e.Message());
  } catch (const std::exception& e) {
    fuzzing::Fail(std::string("a foreign exception: ") + e.what());
  }
  http.SetIOHandler(nullptr);

  const int64_t decoded = out.Size();
  const auto coded = static_cast<int64_t>(body.size());
  fuzzing::Check(decoded <= DecodedBytesBeforeRatio || decoded <= http.MaxDecodingRatio * coded,
                 "a body grew past the ratio bound");
  fuzzing::Check(http.MaxBodySize == 0 || decoded <= http.MaxBodySize, "more than the largest body was written");
  if (round_trip) {
    // A body over the largest one stops at it, the bytes before it right.
    const bool fits = http.MaxBodySize == 0 || static_cast<int64_t>(payload.size()) <= http.MaxBodySize;
    fuzzing::Check(success == fits, fits ? "a coded body did not decode" : "a body over the largest one was taken");
    fuzzing::Check(std::string_view(static_cast<const char*>(out.Memory()), static_cast<size_t>(decoded)) ==
                       payload.substr(0, fits ? payload.size() : static_cast<size_t>(kMaxBody)),
                   "a coded body decoded to other bytes");
  }
  return 0;
}

// How the HTTP fuzz targets turn their input into a scripted peer: a count
// byte N (0 to 7) and N piece sizes, then the peer's bytes, cut into one
// script per connection at each "<<next>>". Each connection receives its
// bytes in pieces of the given sizes in turn; a size of 0 is a wait that
// times out, then one byte. No sizes: each connection's bytes in one piece.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tests/ScriptedIOHandler.h"
#include "hardening/fuzz/FuzzInput.h"

namespace fuzzing {

inline constexpr std::string_view kNextConnection = "<<next>>";
inline constexpr size_t kMaxConnections = 6;

inline void QueuePieces(TScriptedIOHandler& AConnection, std::string_view ABytes, const std::vector<uint8_t>& ASizes) {
  if (ASizes.empty()) {
    AConnection.QueueReceive(std::string(ABytes));
    return;
  }
  for (size_t turn = 0; !ABytes.empty(); ++turn) {
    size_t size = ASizes[turn % ASizes.size()];
    if (size == 0) {
      AConnection.QueueTimeout();
      size = 1;
    }
    size = std::min(size, ABytes.size());
    AConnection.QueueReceive(std::string(ABytes.substr(0, size)));
    ABytes.remove_prefix(size);
  }
}

// Reads the piece sizes and the peer's bytes from AInput and prepares one
// connection of APeer for each script; every script ends in silence or in
// the peer's close.
template <class TPeer>
void PreparePeer(TFuzzInput& AInput, TPeer& APeer, bool ASilentEnd) {
  std::vector<uint8_t> sizes(AInput.Byte() % 8);
  for (uint8_t& size : sizes) size = AInput.Byte();
  std::string_view bytes = AInput.Rest();
  for (size_t c = 0; c < kMaxConnections && !bytes.empty(); ++c) {
    const size_t cut = bytes.find(kNextConnection);
    TScriptedIOHandler& connection = APeer.Prepare();
    QueuePieces(connection, bytes.substr(0, cut), sizes);
    connection.ScriptEnd = ASilentEnd ? TScriptedIOHandler::seSilence : TScriptedIOHandler::seClose;
    bytes.remove_prefix(cut == std::string_view::npos ? bytes.size() : cut + kNextConnection.size());
  }
}

}  // namespace fuzzing

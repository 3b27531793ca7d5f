#include "tools/PixgetErrors.h"

#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "platform/Streams.h"
#include "stack/shim/pixws2.h"

namespace {

bool IsResolutionCode(int32_t ACode) { return ACode >= PIXWSAHOST_NOT_FOUND && ACode <= PIXWSANO_DATA; }

TPixgetExit ExitCodeForSocketError(const EIdSocketError& AError) {
  if (IsResolutionCode(AError.ErrorCode)) return peResolve;
  if (AError.ErrorCode == PIXWSAETIMEDOUT) return peTimeout;
  return peConnect;
}

// An answer whose header block the peer cut off ends the call with the
// family's plain error and this text.
bool IsCutOffAnswer(const EIdException& AError) {
  return typeid(AError) == typeid(EIdException) && AError.Message() == IdText(TIdMsg::HTTPUndefinedSituation);
}

}  // namespace

TPixgetExit ExitCodeFor(const std::exception& AError) {
  const auto* e = &AError;
  // What the user asked for, or what this build cannot send.
  if (dynamic_cast<const EPixgetUsage*>(e) || dynamic_cast<const EIdHTTPInvalidRequest*>(e) ||
      dynamic_cast<const EIdURIException*>(e) || dynamic_cast<const EIdUnknownProtocol*>(e))
    return peUsage;
  if (dynamic_cast<const EIdSSLProtocolReplyError*>(e)) return peSecure;
  if (dynamic_cast<const EPixgetFileError*>(e) || dynamic_cast<const EStreamError*>(e)) return peLocalFile;
  if (const auto* status = dynamic_cast<const EIdHTTPProtocolException*>(e))
    return status->ReplyCode == 407 ? peProxy : peStatus;
  if (dynamic_cast<const EIdSocksError*>(e)) return peProxy;
  if (dynamic_cast<const EIdReadTimeout*>(e) || dynamic_cast<const EIdConnectTimeout*>(e)) return peTimeout;
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(e)) return ExitCodeForSocketError(*socket);
  if (dynamic_cast<const EIdConnectException*>(e) || dynamic_cast<const EIdClosedSocket*>(e) ||
      dynamic_cast<const EIdNotConnected*>(e))
    return peConnect;
  // A peer that closes before its answer is complete breaks the framing as
  // much as a bad chunk size does.
  if (dynamic_cast<const EIdHTTPMessageError*>(e) || dynamic_cast<const EIdConnClosedGracefully*>(e) ||
      dynamic_cast<const EIdReadLnMaxLineLengthExceeded*>(e) || dynamic_cast<const EConvertError*>(e))
    return peFraming;
  if (const auto* family = dynamic_cast<const EIdException*>(e); family != nullptr && IsCutOffAnswer(*family))
    return peFraming;
  return peOther;
}

std::string OneLineMessage(const std::exception& AError) {
  const std::string_view text = AError.what();
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (!control)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (!line.empty()) return line;
  if (const auto* error = dynamic_cast<const Exception*>(&AError)) return error->ClassName();
  return "unknown error";
}

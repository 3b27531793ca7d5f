/*
 * Turns an exception into pixget's exit status and the one line it prints. DescribeFailure tests
 * the exception's class in a fixed order and hands the families that need finer sorting to a
 * helper of their own. The helpers sort by error code, by subclass or by the wording of the
 * message, and TPixgetFailureContext tells them how far the exchange had come, so that one
 * exception can end as a failed connection, an empty reply or a cut body. No state is kept between
 * calls. ExitCodeFor runs the same path with an empty context, for failures outside a transfer.
 */
#include "tools/PixgetErrors.h"

#include <string_view>

#include "core/IdResourceStrings.h"
#include "http/IdHTTP.h"
#include "http/IdSSLIOHandlerSocket.h"
#include "platform/Streams.h"
#include "stack/shim/pixws2.h"

namespace {

// Whether AError's message is the catalogue text AText with its
// placeholders filled: the fixed part before the first placeholder is the
// same.
bool MessageIs(const Exception& AError, TIdMsg AText) {
  // Without a placeholder find gives npos, and the whole text becomes the prefix. A text that
  // begins with its placeholder leaves an empty prefix, which every message would start with, so
  // it counts as no match. Only the prefix is compared: two catalogue texts that begin alike
  // cannot be told apart here, and then the order of the tests in the callers decides.
  const std::string_view text = IdText(AText);
  const std::string_view fixed = text.substr(0, text.find('%'));
  return !fixed.empty() && AError.Message().starts_with(fixed);
}

// Fills a catalogue text's placeholders in the order of the arguments, so each call must pass them
// in the order and of the types its text expects.
std::string Say(TIdMsg AText, TFormatArgs AArguments = {}) { return Format(IdText(AText), AArguments); }

// The reason part of an error text: what follows its first line, or after
// its first ": ", or all of it.
std::string Reason(const Exception& AError) {
  // The line break is looked for before the colon, so a colon in the first line does not matter
  // when a second line exists. "Socket error: 1\r\nConnection refused" gives "Connection refused",
  // while "Connect: refused" gives "refused". The result is a copy and does not depend on AError
  // afterwards.
  const std::string& text = AError.Message();
  size_t start = text.find("\r\n");
  if (start != std::string::npos) return text.substr(start + 2);
  start = text.find(": ");
  return start == std::string::npos ? text : text.substr(start + 2);
}

// Both ends are included, so the test relies on the resolver's codes lying side by side, with no
// other kind of error numbered between them.
bool IsResolutionCode(int32_t ACode) { return ACode >= PIXWSAHOST_NOT_FOUND && ACode <= PIXWSANO_DATA; }

// The host the connection was being made to: the proxy's when there is one.
const std::string& FirstHop(const TPixgetFailureContext& AContext) {
  // An empty ProxyHost is the sign for "no proxy" throughout this code. FirstHopPort makes the
  // same test, so host and port always come from the same side.
  return AContext.ProxyHost.empty() ? AContext.Host : AContext.ProxyHost;
}
int FirstHopPort(const TPixgetFailureContext& AContext) {
  return AContext.ProxyHost.empty() ? AContext.Port : AContext.ProxyPort;
}

// Before the connection is made, the only name looked up with a proxy in use is taken to be the
// proxy's, which gives 5. Without a proxy, or once connected, the name is the URL's host, which
// gives 6.
TPixgetFailure ResolutionFailure(const TPixgetFailureContext& AContext) {
  // A SOCKS server that resolves the name answers with a refusal instead.
  if (!AContext.ProxyHost.empty() && !AContext.Connected)
    return {peResolveProxy, Say(TIdMsg::PixgetResolveProxy, {AContext.ProxyHost})};
  return {peResolveHost, Say(TIdMsg::PixgetResolveHost, {AContext.Host})};
}

// The line names the first hop, not the URL's host, when a proxy is in use. AReason is the last
// argument and comes ready made: the callers cut it out of the exception or take it from the
// catalogue.
TPixgetFailure ConnectFailure(const TPixgetFailureContext& AContext, const std::string& AReason) {
  return {peConnect, Say(TIdMsg::PixgetConnectFailed, {FirstHop(AContext), FirstHopPort(AContext),
                                                        static_cast<int64_t>(AContext.ElapsedMs), AReason})};
}

// The same socket error means different things before and after the connection is made, so the
// order of the tests matters. Resolution codes come first, as they would otherwise be reported as
// a failed connection with 7.
TPixgetFailure SocketFailure(const EIdSocketError& AError, const TPixgetFailureContext& AContext) {
  const int32_t code = AError.ErrorCode;
  if (IsResolutionCode(code)) return ResolutionFailure(AContext);
  // A time-out reported by the system counts as 28 only while connecting. On a connection already
  // made it falls through to the last line and is a receive failure, 56.
  if (code == PIXWSAETIMEDOUT && !AContext.Connected)
    return {peTimeout, Say(TIdMsg::PixgetConnectTimeout, {static_cast<int64_t>(AContext.ElapsedMs)})};
  if (!AContext.Connected) return ConnectFailure(AContext, Reason(AError));
  // Of the errors on a made connection only this code is laid to sending; every other one is
  // reported as a failure to receive.
  if (code == PIXWSAESHUTDOWN) return {peSend, Say(TIdMsg::PixgetSendFailure, {Reason(AError)})};
  return {peRecv, Say(TIdMsg::PixgetRecvFailure, {Reason(AError)})};
}

// A peer that closed: before any answer, within its head, or within its body.
TPixgetFailure CloseFailure(const TPixgetFailureContext& AContext) {
  // The tests follow the course of an exchange, and each relies on the ones before it: no
  // connection gives 7, no byte of an answer 52, an unfinished head 8, and a body cut short 18.
  // Testing InBody earlier would report a server that never answered as a broken head.
  if (!AContext.Connected) return ConnectFailure(AContext, Say(TIdMsg::PixgetClosedWhileConnecting));
  if (!AContext.AnswerStarted) return {peEmptyReply, Say(TIdMsg::PixgetEmptyReply)};
  if (!AContext.InBody) return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {Say(TIdMsg::PixgetHeadCut)})};
  return {pePartial, Say(TIdMsg::PixgetPartialUnknown)};
}

// One exception class covers many faults of an answer, so apart from decoding errors they are told
// apart by their catalogue text. A fault whose text is not listed here ends as a weird reply, 8,
// so a new catalogue message needs its own test to get another status.
TPixgetFailure MessageFailure(const EIdHTTPMessageError& AError, const TPixgetFailureContext& AContext) {
  if (dynamic_cast<const EIdHTTPDecodingError*>(&AError))
    return {peBadContentEncoding, Say(TIdMsg::PixgetDecodingFailure, {AError.Message()})};
  if (MessageIs(AError, TIdMsg::HTTPResponseBodyTooLarge)) return {peFileSize, Say(TIdMsg::PixgetFileSize)};
  if (MessageIs(AError, TIdMsg::HTTPBodyTruncated)) {
    // A negative BodyLength means the length was not announced, and no count can be given. With
    // 1000 bytes announced and 400 received the line reports 600 as missing.
    if (AContext.BodyLength >= 0)
      return {pePartial, Say(TIdMsg::PixgetPartialKnown, {AContext.BodyLength - AContext.BodyBytes})};
    return {pePartial, Say(TIdMsg::PixgetPartialUnknown)};
  }
  // Both texts are about the framing of a chunked body, and both give 56 with the original message
  // inside the line.
  if (MessageIs(AError, TIdMsg::HTTPInvalidChunkSize) || MessageIs(AError, TIdMsg::HTTPChunkLineEnd))
    return {peRecv, Say(TIdMsg::PixgetBadChunk, {AError.Message()})};
  // The message is passed on as it is, without a text of pixget's own around it. StatusFailure
  // knows the same catalogue text from another exception class and also gives 56.
  if (MessageIs(AError, TIdMsg::HTTPTunnelAttempts)) return {peRecv, AError.Message()};
  // curl's status for an answer in another protocol than HTTP/1.
  if (MessageIs(AError, TIdMsg::HTTPInvalidStatusLine)) return {peUnsupportedProtocol, AError.Message()};
  return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {AError.Message()})};
}

// Sorts an exception that carries a reply code into four outcomes: too many redirects, a refused
// tunnel, an unreadable answer or a plain error status.
TPixgetFailure StatusFailure(const EIdHTTPProtocolException& AError, const TPixgetFailureContext& AContext) {
  // This comes first because the limit's message is not a status line: behind an HTTP proxy the
  // tunnel test below would take it for the proxy's answer and give 56 instead of 47.
  if (MessageIs(AError, TIdMsg::HTTPRedirectLimit))
    return {peTooManyRedirects, Say(TIdMsg::PixgetTooManyRedirects, {AContext.MaxRedirects})};
  // The answer to a tunnel's CONNECT is the proxy's, not the origin's.
  if (MessageIs(AError, TIdMsg::HTTPTunnelAttempts) ||
      (!AContext.ProxyHost.empty() && AContext.SocksVersion.empty() && AError.Message() != AContext.StatusLine))
    return {peRecv, Say(TIdMsg::PixgetTunnelFailed, {AError.ReplyCode})};
  // A negative reply code stands for no usable status, so the message is shown instead of a
  // number.
  if (AError.ReplyCode < 0) return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {AError.Message()})};
  return {peHttpError, Say(TIdMsg::PixgetHttpError, {AError.ReplyCode})};
}

TPixgetFailure SocksFailure(const EIdSocksError& AError, const TPixgetFailureContext& AContext) {
  // A refused login and a refused login method share one line about credentials, which leaves the
  // host out. The other refusals name the host asked for. Both give 97, so only the text tells
  // them apart.
  if (dynamic_cast<const EIdSocksAuthError*>(&AError) || dynamic_cast<const EIdSocksAuthMethodError*>(&AError))
    return {peProxy, Say(TIdMsg::PixgetSocksLogin, {AContext.SocksVersion, AError.Message()})};
  return {peProxy, Say(TIdMsg::PixgetSocksFailed, {AContext.SocksVersion, AContext.Host, AError.Message()})};
}

// A refused server certificate has its own class; the remaining causes are known by their
// catalogue text. What matches none of them is taken as a failed handshake, 35.
TPixgetFailure SecureFailure(const EIdSSLProtocolReplyError& AError) {
  if (dynamic_cast<const EIdSSLCertificateError*>(&AError))
    return {peCertificate, Say(TIdMsg::PixgetCertificateProblem, {Reason(AError)})};
  // Loading the trusted certificates (77) and loading the client's own certificate or key (58) are
  // local faults, kept apart from a refusal of the server's certificate (60).
  if (MessageIs(AError, TIdMsg::SSLCAFailed) || MessageIs(AError, TIdMsg::SSLTrustStoreFailed))
    return {peCACertificate, Say(TIdMsg::PixgetCAFile, {AError.Message()})};
  if (MessageIs(AError, TIdMsg::SSLCertificateFailed) || MessageIs(AError, TIdMsg::SSLKeyFailed))
    return {peLocalCertificate, Say(TIdMsg::PixgetLocalCertificate, {AError.Message()})};
  return {peTlsConnect, Say(TIdMsg::PixgetTlsConnect, {AError.Message()})};
}

}  // namespace

// The first matching class wins, so a derived class must be tested before its base. A new
// exception class belongs above the first test that would also match it. What matches nothing ends
// with status 1 and its own message.
TPixgetFailure DescribeFailure(const std::exception& AError, const TPixgetFailureContext& AContext) {
  const auto* e = &AError;
  if (const auto* usage = dynamic_cast<const EPixgetUsage*>(e)) return {peUsage, usage->Message()};
  // EPixgetReadError derives from EPixgetFileError, so it has to be tested first. The other way
  // round an unreadable file to send would end with 23, a write failure, instead of 26.
  if (const auto* read = dynamic_cast<const EPixgetReadError*>(e))
    return {peRead, Say(TIdMsg::PixgetReadFailure, {read->Message()})};
  if (const auto* write = dynamic_cast<const EPixgetFileError*>(e))
    return {peWrite, Say(TIdMsg::PixgetWriteFailure, {write->Message()})};
  // A stream error that is not one of pixget's own file errors counts as a failure to write,
  // whichever stream raised it.
  if (const auto* stream = dynamic_cast<const EStreamError*>(e))
    return {peWrite, Say(TIdMsg::PixgetWriteFailure, {stream->Message()})};
  if (dynamic_cast<const EIdUnknownProtocol*>(e)) return {peUnsupportedProtocol, Say(TIdMsg::PixgetRedirectScheme)};
  if (const auto* bad = dynamic_cast<const EIdHTTPInvalidRequest*>(e))
    return {peBadUrl, Say(TIdMsg::PixgetBadUrl, {bad->Message()})};
  // TPixgetGlob refuses a bad pattern with this class, so an unclosed "{" or "[" in a URL ends
  // with 3 like any other malformed URL.
  if (const auto* bad = dynamic_cast<const EIdURIException*>(e)) return {peBadUrl, Say(TIdMsg::PixgetBadUrl, {bad->Message()})};
  if (dynamic_cast<const EIdHTTPRangeError*>(e)) return {peRange, Say(TIdMsg::PixgetRangeError)};
  if (const auto* secure = dynamic_cast<const EIdSSLProtocolReplyError*>(e)) return SecureFailure(*secure);
  if (const auto* status = dynamic_cast<const EIdHTTPProtocolException*>(e)) return StatusFailure(*status, AContext);
  if (const auto* socks = dynamic_cast<const EIdSocksError*>(e)) return SocksFailure(*socks, AContext);
  if (dynamic_cast<const EIdConnectTimeout*>(e))
    return {peTimeout, Say(TIdMsg::PixgetConnectTimeout, {static_cast<int64_t>(AContext.ElapsedMs)})};
  // EPixgetTooSlow is itself an EIdReadTimeout and must be caught before it, or its message about
  // the speed would be replaced by the general time-out line. The status is 28 either way.
  if (const auto* slow = dynamic_cast<const EPixgetTooSlow*>(e)) return {peTimeout, slow->Message()};
  if (dynamic_cast<const EIdReadTimeout*>(e))
    return {peTimeout, Say(TIdMsg::PixgetOperationTimeout, {static_cast<int64_t>(AContext.ElapsedMs), AContext.BodyBytes})};
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(e)) return SocketFailure(*socket, AContext);
  if (const auto* connect = dynamic_cast<const EIdConnectException*>(e)) return ConnectFailure(AContext, Reason(*connect));
  // These three classes say only that the connection is gone. What that means depends on the
  // context, which CloseFailure looks at.
  if (dynamic_cast<const EIdConnClosedGracefully*>(e) || dynamic_cast<const EIdClosedSocket*>(e) ||
      dynamic_cast<const EIdNotConnected*>(e))
    return CloseFailure(AContext);
  if (const auto* message = dynamic_cast<const EIdHTTPMessageError*>(e)) return MessageFailure(*message, AContext);
  // A line over the length limit and, below, a failed conversion are laid to the server's answer
  // and give 8.
  if (const auto* line = dynamic_cast<const EIdReadLnMaxLineLengthExceeded*>(e))
    return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {line->Message()})};
  if (const auto* convert = dynamic_cast<const EConvertError*>(e))
    return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {convert->Message()})};
  // This error is told apart by its text, not by its class, so the cast goes to the common base
  // EIdException. The test stands late so that the more specific classes above have had their
  // turn.
  if (const auto* family = dynamic_cast<const EIdException*>(e);
      family != nullptr && MessageIs(*family, TIdMsg::HTTPUndefinedSituation))
    return {peWeirdReply, Say(TIdMsg::PixgetWeirdReply, {Say(TIdMsg::PixgetHeadCut)})};
  // Socket library trouble shares the status of a bad command line, 2.
  if (dynamic_cast<const EIdWS2StubError*>(e) || dynamic_cast<const EIdStackError*>(e))
    return {peUsage, OneLineMessage(AError)};
  return {peUnsupportedProtocol, OneLineMessage(AError)};
}

// The default context has no proxy and no connection made, so a lost connection gives 7 here and
// an unresolved name 6. The text is built as well and thrown away.
int ExitCodeFor(const std::exception& AError) { return DescribeFailure(AError, TPixgetFailureContext{}).Exit; }

// Builds the line character by character. A run of control characters becomes one blank, none at
// the start, and blanks at the end are cut, so "a\r\n\tb\n" gives "a b". Ordinary blanks inside
// the text stay as they are, even several in a row.
std::string OneLineMessage(const std::exception& AError) {
  const std::string_view text = AError.what();
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    // The cast to unsigned char matters: where char is signed, the bytes of UTF-8 text from 0x80
    // up would be negative, pass as less than 0x20 and be lost.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    if (!control)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // A message made only of blanks and control characters is empty by now and is treated like no
  // message at all.
  if (!line.empty()) return line;
  if (const auto* error = dynamic_cast<const Exception*>(&AError)) return error->ClassName();
  return "unknown error";
}

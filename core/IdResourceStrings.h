// The message catalogue: every text the network library shows, keyed by
// identifier. Raising code names an entry and fetches it at the moment of use;
// texts with placeholders are formatted with Format before an error is built.
#pragma once

#include <cstdint>

enum class TIdMsg : int {
  // Errors of the connection layer, the coders, the URI parser and HTTP.
  OnlyOneAntiFreeze,
  UnevenSizeInDecodeStream,
  UnevenSizeInEncodeStream,
  IndexOutOfRange,
  HTTPMethodRequiresVersion,
  HTTPUndefinedSituation,
  ConnectionClosedGracefully,
  AlreadyConnected,
  ClosedSocket,
  ReadTimeout,
  ReadLnMaxLineLengthExceeded,
  InvalidServiceName,
  ConnectTimeout,
  CannotAllocateSocket,
  StackError,
  FailedTimeZoneInfo,
  AuthenticationMethodAlreadyRegistered,
  CouldNotBindSocket,
  CannotBindRange,
  InvalidPortRange,
  WinsockInitializationError,
  SetSizeExceeded,
  NotEnoughDataInBuffer,
  IOHandlerPropInvalid,
  NoDataToRead,
  NotConnected,
  FileNotFound,
  URIProtocolFieldEmpty,
  URIHostFieldEmpty,
  WS2CallError,
  WS2LoadError,

  // Status texts.
  StatusResolving,
  StatusConnecting,
  StatusConnected,
  StatusDisconnecting,
  StatusDisconnected,
  StatusText,
  HTTPChunkStarted,

  // SOCKS negotiation.
  SocksRequestFailed,
  SocksRequestServerFailed,
  SocksRequestIdentFailed,
  SocksUnknownError,
  SocksServerRespondError,
  SocksAuthMethodError,
  SocksAuthError,
  SocksServerGeneralError,
  SocksServerPermissionError,
  SocksServerNetUnreachableError,
  SocksServerHostUnreachableError,
  SocksServerConnectionRefusedError,
  SocksServerTTLExpiredError,
  SocksServerCommandError,
  SocksServerAddressError,

  // --- socket stack texts: begin (owned by the stack) ---
  // Texts of the socket error codes.
  WSAEINTR,
  WSAEBADF,
  WSAEACCES,
  WSAEFAULT,
  WSAEINVAL,
  WSAEMFILE,
  WSAEWOULDBLOCK,
  WSAEINPROGRESS,
  WSAEALREADY,
  WSAENOTSOCK,
  WSAEDESTADDRREQ,
  WSAEMSGSIZE,
  WSAEPROTOTYPE,
  WSAENOPROTOOPT,
  WSAEPROTONOSUPPORT,
  WSAESOCKTNOSUPPORT,
  WSAEOPNOTSUPP,
  WSAEPFNOSUPPORT,
  WSAEAFNOSUPPORT,
  WSAEADDRINUSE,
  WSAEADDRNOTAVAIL,
  WSAENETDOWN,
  WSAENETUNREACH,
  WSAENETRESET,
  WSAECONNABORTED,
  WSAECONNRESET,
  WSAENOBUFS,
  WSAEISCONN,
  WSAENOTCONN,
  WSAESHUTDOWN,
  WSAETOOMANYREFS,
  WSAETIMEDOUT,
  WSAECONNREFUSED,
  WSAELOOP,
  WSAENAMETOOLONG,
  WSAEHOSTDOWN,
  WSAEHOSTUNREACH,
  WSAENOTEMPTY,
  WSAHOST_NOT_FOUND,
  // Address and port arguments out of range.
  InvalidIPv4AddressPart,
  PortOutOfRange,
  // --- socket stack texts: end ---

  // --- IPv6 and name resolution texts: begin ---
  URIZoneIdentifier,
  URIBadIPv6Address,
  HostNotResolved,
  HostNoAddressOfVersion,
  HostNoAddressForBinding,
  AddressNotNumeric,
  ConnectAllFailed,
  ConnectTimeoutAll,
  Socks4NoIPv6,
  PixgetBadResolve,
  // --- IPv6 and name resolution texts: end ---

  // --- proxy texts: begin ---
  SocksTextTooLong,
  SocksSendFailed,
  SocksInvalidReply,
  // --- proxy texts: end ---

  // --- HTTP texts: begin ---
  HTTPSSLNotAvailable,
  HTTPInvalidRequestText,
  HTTPInvalidChunkSize,
  HTTPChunkLineEnd,
  HTTPChunkedNotLast,
  HTTPResponseBodyTooLarge,
  HTTPBodyTruncated,
  HTTPHeaderTooLarge,
  HTTPTooManyInterim,
  HTTPRedirectLimit,
  HTTPTunnelAttempts,
  HTTPMethodWithoutRequestLine,
  HTTPBodySizeUnknown,
  HTTPContentLengthInvalid,
  // --- HTTP texts: end ---

  // --- Digest texts: begin ---
  DigestHashUnavailable,
  DigestNoClientNonce,
  // --- Digest texts: end ---

  // --- content decoding texts: begin ---
  HTTPDecodingCorrupt,
  HTTPDecodingTruncated,
  HTTPDecodingRatio,
  HTTPDecodingLeftAsSent,
  // --- content decoding texts: end ---

  // --- strict answer and target texts: begin ---
  HTTPInvalidStatusLine,
  HTTPUnaskedProtocolSwitch,
  HTTPMalformedFramingLine,
  HTTPContentLengthsDiffer,
  HTTPUnsupportedScheme,
  HTTPHostNotAscii,
  HTTPInvalidHostText,
  HTTPAuthorityWithSeveralAt,
  HTTPRedirectWithoutTarget,
  CallTimeLimitReached,
  CallTimeLimitReachedUnknown,
  HTTPHeadLineCut,
  // --- strict answer and target texts: end ---

  // --- HTTP request methods, resuming, forms and proxies from the environment: begin ---
  HTTPInvalidMethod,
  HTTPRangeNotResumed,
  HTTPFormFileFailed,
  HTTPFormBadName,
  HTTPFormNotWritable,
  HTTPProxyURLInvalid,
  // --- HTTP request methods, resuming, forms and proxies from the environment: end ---

  // --- TLS texts: begin ---
  SSLContextFailed,
  SSLTrustStoreFailed,
  SSLCAFailed,
  SSLCertificateFailed,
  SSLKeyFailed,
  SSLNoHostName,
  SSLHandshakeFailed,
  SSLHandshakeTimeout,
  SSLCertificateRefused,
  SSLConnectionFailed,
  SSLPeerClosed,
  // --- TLS texts: end ---

  // --- text texts: begin ---
  CoderTableSize,
  // --- text texts: end ---

  // --- pixget texts: begin ---
  PixgetUnknownOption,
  PixgetMissingValue,
  PixgetUnexpectedValue,
  PixgetBadNumber,
  PixgetBadSeconds,
  PixgetBadByteCount,
  PixgetBadHostPort,
  PixgetBadCredentials,
  PixgetBadHeader,
  PixgetBadMethod,
  PixgetBadForm,
  PixgetBadRange,
  PixgetBadResume,
  PixgetBadProxy,
  PixgetConfigUnreadable,
  PixgetConfigTooDeep,
  PixgetConfigBadLine,
  PixgetInsecureWarning,
  PixgetCustomHeadWarning,
  PixgetDataFileWarning,
  PixgetJarWarning,
  PixgetRetryWarning,
  PixgetWriteOutUnknown,
  PixgetNoURL,
  PixgetConflict,
  PixgetBadGlob,
  PixgetNoRemoteName,
  PixgetCannotRead,
  PixgetCannotWrite,
  PixgetCannotCreate,
  PixgetCannotResize,
  PixgetCannotSeek,
  PixgetPasswordPrompt,
  PixgetBadScheme,
  PixgetRedirectScheme,
  PixgetResolveHost,
  PixgetResolveProxy,
  PixgetConnectFailed,
  PixgetClosedWhileConnecting,
  PixgetConnectTimeout,
  PixgetOperationTimeout,
  PixgetTooSlow,
  PixgetEmptyReply,
  PixgetHeadCut,
  PixgetPartialKnown,
  PixgetPartialUnknown,
  PixgetRecvFailure,
  PixgetSendFailure,
  PixgetBadChunk,
  PixgetWeirdReply,
  PixgetHttpError,
  PixgetTooManyRedirects,
  PixgetBadUrl,
  PixgetRangeError,
  PixgetTunnelFailed,
  PixgetSocksFailed,
  PixgetSocksLogin,
  PixgetCertificateProblem,
  PixgetTlsConnect,
  PixgetCAFile,
  PixgetLocalCertificate,
  PixgetFileSize,
  PixgetWriteFailure,
  PixgetReadFailure,
  PixgetDecodingFailure,
  // --- pixget texts: end ---

  // --- viewer texts: begin ---
  ViewerReceivedOf,
  ViewerReceived,
  ViewerUsage,
  ViewerBadAddress,
  // --- viewer texts: end ---

  Count_
};

// The text of a catalogue entry; never null (an unknown key gives "").
const char* IdText(TIdMsg AId);

/*
 * Maps message identifiers to their English texts. The texts are written as rows of id and string,
 * and a lookup does not search those rows: the first call to IdText has BuildIndex spread them
 * over an array with one slot per enumerator, and that call and later ones read the slot directly.
 * The array takes its length from Count_, so it grows with the enum, while a slot is filled only
 * if a row names its identifier. Adding a message therefore takes two edits, an enumerator before
 * Count_ and a row here; with the row left out the code still compiles and the lookup yields an
 * empty string. After the first call nothing writes to the array, so callers share it without a
 * lock.
 */
#include "core/IdResourceStrings.h"

#include <array>
#include <cstddef>

namespace {

// Pairs one identifier with its text. The rows of kEntries are brace lists that fill the members
// by position, so the identifier has to stay first and the text second. Both members are plain
// values, which lets the table be constexpr: the rows are constant data and need no code to run
// before BuildIndex reads them. Strings written side by side in a row, as in ViewerUsage, join
// into one text; a comma between them would be an extra initializer for this two-member struct and
// would not compile.
struct Entry {
  // Doubles as the array position in BuildIndex. The enumerators have no explicit values, so they
  // count up from 0: OnlyOneAntiFreeze is 0, IndexOutOfRange is 3, ReadTimeout is 9. Inserting one
  // in the middle shifts those after it, which is harmless here because rows use names, but code
  // compiled against the old header has to be rebuilt, and the numbers are no good as stored or
  // transmitted codes. The same holds for WSAEINTR and its neighbours: their value here is the
  // place in the enum, not the Winsock error number of the same name.
  TIdMsg id;
  // Points to a string literal, so nothing owns or frees it and it stays valid until the program
  // ends. The placeholders are part of the contract with the code that formats the text: their
  // number, kind and order must match the arguments passed there, and nothing in this table checks
  // that. Rewording ConnectTimeoutAll, for instance, must keep one %s followed by two %d. A
  // literal percent sign in a formatted text is doubled, as in ViewerReceivedOf: with "10", "20"
  // and 50, printf-style rules give "Received 10 of 20 bytes (50%)". Texts need not be unique:
  // ClosedSocket and StatusDisconnected both read "Disconnected.", so a text does not identify its
  // entry.
  const char* text;
};

// One row per entry; the table is turned into an index at start-up.
constexpr Entry kEntries[] = {
    {TIdMsg::OnlyOneAntiFreeze, "Only one TIdAntiFreeze can exist per application."},
    {TIdMsg::UnevenSizeInDecodeStream, "Uneven size in DecodeToStream."},
    {TIdMsg::UnevenSizeInEncodeStream, "Uneven size in Encode."},
    {TIdMsg::IndexOutOfRange, "Index out of range."},
    {TIdMsg::HTTPMethodRequiresVersion, "This request method is supported in HTTP 1.1"},
    {TIdMsg::HTTPUndefinedSituation, "Undefined situation"},
    {TIdMsg::ConnectionClosedGracefully, "Connection Closed Gracefully."},
    {TIdMsg::AlreadyConnected, "Already connected."},
    {TIdMsg::ClosedSocket, "Disconnected."},
    {TIdMsg::ReadTimeout, "Read Timeout"},
    {TIdMsg::ReadLnMaxLineLengthExceeded, "Max line length exceeded."},
    {TIdMsg::InvalidServiceName, "%s is not a valid service."},
    {TIdMsg::ConnectTimeout, "Connect timed out."},
    {TIdMsg::CannotAllocateSocket, "Cannot allocate socket."},
    {TIdMsg::StackError, "Socket Error # %d\r\n%s"},
    {TIdMsg::FailedTimeZoneInfo, "Failed attempting to retrieve time zone information."},
    {TIdMsg::AuthenticationMethodAlreadyRegistered, "This authentication method is already registered with class name %s."},
    {TIdMsg::CouldNotBindSocket, "Could not bind socket. Address and port are already in use."},
    {TIdMsg::CannotBindRange, "Can not bind in port range (%d - %d)"},
    {TIdMsg::InvalidPortRange, "Invalid Port Range (%d - %d)"},
    {TIdMsg::WinsockInitializationError, "Winsock Initialization Error."},
    {TIdMsg::SetSizeExceeded, "Set Size Exceeded."},
    {TIdMsg::NotEnoughDataInBuffer, "Not enough data in buffer."},
    {TIdMsg::IOHandlerPropInvalid, "IOHandler value is not valid"},
    {TIdMsg::NoDataToRead, "No data to read."},
    {TIdMsg::NotConnected, "Not Connected"},
    {TIdMsg::FileNotFound, "File \"%s\" not found"},
    {TIdMsg::URIProtocolFieldEmpty, "Protocol field is empty"},
    {TIdMsg::URIHostFieldEmpty, "Host field is empty"},
    {TIdMsg::WS2CallError, "Error on call Winsock2 library function %s"},
    {TIdMsg::WS2LoadError, "Error on loading Winsock2 library (%s)"},
    {TIdMsg::StatusResolving, "Resolving hostname %s."},
    {TIdMsg::StatusConnecting, "Connecting to %s."},
    {TIdMsg::StatusConnected, "Connected."},
    {TIdMsg::StatusDisconnecting, "Disconnecting."},
    {TIdMsg::StatusDisconnected, "Disconnected."},
    {TIdMsg::StatusText, "%s"},
    {TIdMsg::HTTPChunkStarted, "Chunk Started"},
    {TIdMsg::SocksRequestFailed, "Request rejected or failed."},
    {TIdMsg::SocksRequestServerFailed, "Request rejected because SOCKS server cannot connect."},
    {TIdMsg::SocksRequestIdentFailed, "Request rejected because the client program and identd report different user-ids."},
    {TIdMsg::SocksUnknownError, "Unknown socks error."},
    {TIdMsg::SocksServerRespondError, "Socks server did not respond."},
    {TIdMsg::SocksAuthMethodError, "Invalid socks authentication method."},
    {TIdMsg::SocksAuthError, "Authentication error to socks server."},
    {TIdMsg::SocksServerGeneralError, "General SOCKS server failure."},
    {TIdMsg::SocksServerPermissionError, "Connection not allowed by ruleset."},
    {TIdMsg::SocksServerNetUnreachableError, "Network unreachable."},
    {TIdMsg::SocksServerHostUnreachableError, "Host unreachable."},
    {TIdMsg::SocksServerConnectionRefusedError, "Connection refused."},
    {TIdMsg::SocksServerTTLExpiredError, "TTL expired."},
    {TIdMsg::SocksServerCommandError, "Command not supported."},
    {TIdMsg::SocksServerAddressError, "Address type not supported."},

    // --- socket stack texts: begin (owned by the stack) ---
    {TIdMsg::WSAEINTR, "Interrupted system call."},
    {TIdMsg::WSAEBADF, "Bad file number."},
    {TIdMsg::WSAEACCES, "Access denied."},
    {TIdMsg::WSAEFAULT, "Bad address."},
    {TIdMsg::WSAEINVAL, "Invalid argument."},
    {TIdMsg::WSAEMFILE, "Too many open files."},
    {TIdMsg::WSAEWOULDBLOCK, "Operation would block. "},
    {TIdMsg::WSAEINPROGRESS, "Operation now in progress."},
    {TIdMsg::WSAEALREADY, "Operation already in progress."},
    {TIdMsg::WSAENOTSOCK, "Socket operation on non-socket."},
    {TIdMsg::WSAEDESTADDRREQ, "Destination address required."},
    {TIdMsg::WSAEMSGSIZE, "Message too long."},
    {TIdMsg::WSAEPROTOTYPE, "Protocol wrong type for socket."},
    {TIdMsg::WSAENOPROTOOPT, "Bad protocol option."},
    {TIdMsg::WSAEPROTONOSUPPORT, "Protocol not supported."},
    {TIdMsg::WSAESOCKTNOSUPPORT, "Socket type not supported."},
    {TIdMsg::WSAEOPNOTSUPP, "Operation not supported on socket."},
    {TIdMsg::WSAEPFNOSUPPORT, "Protocol family not supported."},
    {TIdMsg::WSAEAFNOSUPPORT, "Address family not supported by protocol family."},
    {TIdMsg::WSAEADDRINUSE, "Address already in use."},
    {TIdMsg::WSAEADDRNOTAVAIL, "Cannot assign requested address."},
    {TIdMsg::WSAENETDOWN, "Network is down."},
    {TIdMsg::WSAENETUNREACH, "Network is unreachable."},
    {TIdMsg::WSAENETRESET, "Net dropped connection or reset."},
    {TIdMsg::WSAECONNABORTED, "Software caused connection abort."},
    {TIdMsg::WSAECONNRESET, "Connection reset by peer."},
    {TIdMsg::WSAENOBUFS, "No buffer space available."},
    {TIdMsg::WSAEISCONN, "Socket is already connected."},
    {TIdMsg::WSAENOTCONN, "Socket is not connected."},
    {TIdMsg::WSAESHUTDOWN, "Cannot send or receive after socket is closed."},
    {TIdMsg::WSAETOOMANYREFS, "Too many references, cannot splice."},
    {TIdMsg::WSAETIMEDOUT, "Connection timed out."},
    {TIdMsg::WSAECONNREFUSED, "Connection refused."},
    {TIdMsg::WSAELOOP, "Too many levels of symbolic links."},
    {TIdMsg::WSAENAMETOOLONG, "File name too long."},
    {TIdMsg::WSAEHOSTDOWN, "Host is down."},
    {TIdMsg::WSAEHOSTUNREACH, "No route to host."},
    {TIdMsg::WSAENOTEMPTY, "Directory not empty"},
    {TIdMsg::WSAHOST_NOT_FOUND, "Host not found."},
    {TIdMsg::InvalidIPv4AddressPart, "'%s' is not a valid IPv4 address part (0 to 255) in \"%s\""},
    {TIdMsg::PortOutOfRange, "Port %d is outside the range 0 to 65535."},
    // --- socket stack texts: end ---

    // --- IPv6 and name resolution texts: begin ---
    {TIdMsg::URIZoneIdentifier, "IPv6 zone identifiers are not supported in URLs: %s"},
    {TIdMsg::URIBadIPv6Address, "Not a valid IPv6 address in brackets: %s"},
    {TIdMsg::HostNotResolved, "Could not resolve host \"%s\": %s"},
    {TIdMsg::HostNoAddressOfVersion, "Host \"%s\" has no %s address"},
    {TIdMsg::HostNoAddressForBinding, "Host \"%s\" has no address of the family of the bound address %s"},
    {TIdMsg::AddressNotNumeric, "\"%s\" is not an IPv4 or IPv6 address"},
    {TIdMsg::ConnectAllFailed, "Could not connect to %s (addresses tried: %d): %s"},
    {TIdMsg::ConnectTimeoutAll, "Connect to %s timed out (addresses tried: %d of %d)."},
    {TIdMsg::Socks4NoIPv6, "SOCKS 4 cannot carry the IPv6 address %s: use SOCKS 5"},
    {TIdMsg::PixgetBadResolve, "option %s: needs HOST:PORT:ADDRESS[,ADDRESS...], not \"%s\""},
    // --- IPv6 and name resolution texts: end ---

    // --- proxy texts: begin ---
    {TIdMsg::SocksTextTooLong, "The socks %s is longer than 255 bytes."},
    {TIdMsg::SocksSendFailed, "Could not send the request to the socks server."},
    {TIdMsg::SocksInvalidReply, "The socks server sent an invalid reply."},
    // --- proxy texts: end ---

    // --- HTTP texts: begin ---
    {TIdMsg::HTTPSSLNotAvailable, "Secure connections are not available: this build has no encryption support"},
    {TIdMsg::HTTPInvalidRequestText, "Invalid character (CR, LF or NUL) in the %s of the request"},
    {TIdMsg::HTTPInvalidChunkSize, "Invalid chunk size \"%s\""},
    {TIdMsg::HTTPChunkLineEnd, "Chunk data is not followed by a line end"},
    {TIdMsg::HTTPChunkedNotLast, "The transfer coding \"chunked\" is not the last coding of the answer"},
    {TIdMsg::HTTPResponseBodyTooLarge, "The response body is larger than the limit of %d bytes"},
    {TIdMsg::HTTPBodyTruncated, "Connection closed after %d of %d bytes of the body"},
    {TIdMsg::HTTPHeaderTooLarge, "Header block exceeds %d lines or %d bytes"},
    {TIdMsg::HTTPTooManyInterim, "More than %d interim answers"},
    {TIdMsg::HTTPRedirectLimit, "Redirect limit of %d reached: %s"},
    {TIdMsg::HTTPTunnelAttempts, "Proxy tunnel not established after %d attempts: %s"},
    {TIdMsg::HTTPMethodWithoutRequestLine, "This request method has no request line and cannot be sent"},
    {TIdMsg::HTTPBodySizeUnknown, "The request body's size is unknown, so its length cannot be announced"},
    {TIdMsg::HTTPContentLengthInvalid, "The answer's \"Content-Length\" does not name one length: %s"},
    // --- HTTP texts: end ---

    // --- Digest texts: begin ---
    {TIdMsg::DigestHashUnavailable, "The %s hash for Digest authentication is not available"},
    {TIdMsg::DigestNoClientNonce, "No random bytes for a Digest client nonce"},
    // --- Digest texts: end ---

    // --- content decoding texts: begin ---
    {TIdMsg::HTTPDecodingCorrupt, "The body's \"%s\" coded data is corrupt: %s"},
    {TIdMsg::HTTPDecodingTruncated, "The body ends inside its \"%s\" coded data"},
    {TIdMsg::HTTPDecodingRatio,
     "The decoded body grew past %d times the %d coded bytes received; decoding stopped"},
    {TIdMsg::HTTPDecodingLeftAsSent, "the body is left as sent with its content coding \"%s\", which this build does not decode"},
    // --- content decoding texts: end ---

    // --- strict answer and target texts: begin ---
    {TIdMsg::HTTPInvalidStatusLine, "Not an HTTP/1.x status line (\"HTTP/1.\" digit, a space, a status of three digits): \"%s\""},
    {TIdMsg::HTTPUnaskedProtocolSwitch, "The server switched protocols without being asked: \"%s\""},
    {TIdMsg::HTTPMalformedFramingLine, "Malformed header line where the body's framing is read: \"%s\""},
    {TIdMsg::HTTPContentLengthsDiffer, "The answer's \"Content-Length\" names two different lengths: %d and %d"},
    {TIdMsg::HTTPUnsupportedScheme, "Unsupported protocol \"%s\": only http and https are fetched"},
    {TIdMsg::HTTPHostNotAscii, "The host name \"%s\" is not ASCII: give it in its IDNA form (xn--...)"},
    {TIdMsg::HTTPInvalidHostText, "Invalid character in the host name \"%s\""},
    {TIdMsg::HTTPAuthorityWithSeveralAt,
     "The URL's authority holds more than one \"@\" (a user name or password cannot hold one)"},
    {TIdMsg::HTTPRedirectWithoutTarget, "Redirect without a target (an empty \"Location\"): %s"},
    {TIdMsg::CallTimeLimitReached, "The call's time limit of %d ms ran out"},
    {TIdMsg::CallTimeLimitReachedUnknown, "The call's time limit ran out"},
    {TIdMsg::HTTPHeadLineCut, "A line of the answer's head is longer than the line limit of %d bytes: \"%s\""},
    // --- strict answer and target texts: end ---

    // --- HTTP request methods, resuming, forms and proxies from the environment: begin ---
    {TIdMsg::HTTPInvalidMethod, "\"%s\" is not a request method token"},
    {TIdMsg::HTTPRangeNotResumed, "The server does not continue the body at byte %d: %s"},
    {TIdMsg::HTTPFormFileFailed, "Cannot read the form file \"%s\": %s"},
    {TIdMsg::HTTPFormBadName, "Invalid character (CR, LF, NUL or a quote) in the form part name or file name \"%s\""},
    {TIdMsg::HTTPFormNotWritable, "A form body is composed with its Add operations, not written"},
    {TIdMsg::HTTPProxyURLInvalid, "Invalid proxy address \"%s\""},
    // --- HTTP request methods, resuming, forms and proxies from the environment: end ---

    // --- TLS texts: begin ---
    {TIdMsg::SSLContextFailed, "Cannot set up TLS"},
    {TIdMsg::SSLTrustStoreFailed, "Cannot load the system's trusted certificates"},
    {TIdMsg::SSLCAFailed, "Cannot load the trusted certificates \"%s\""},
    {TIdMsg::SSLCertificateFailed, "Cannot load the client certificate \"%s\""},
    {TIdMsg::SSLKeyFailed, "Cannot load the client key \"%s\""},
    {TIdMsg::SSLNoHostName, "TLS needs the server's host name to check its certificate"},
    {TIdMsg::SSLHandshakeFailed, "TLS handshake with %s failed"},
    {TIdMsg::SSLHandshakeTimeout, "TLS handshake with %s failed: no answer in time"},
    {TIdMsg::SSLCertificateRefused, "Certificate of %s refused: %s"},
    {TIdMsg::SSLConnectionFailed, "TLS connection with %s failed: %s"},
    {TIdMsg::SSLPeerClosed, "the peer closed the connection"},
    // --- TLS texts: end ---

    // --- text texts: begin ---
    {TIdMsg::CoderTableSize, "Coding table has %d characters instead of 64."},
    // --- text texts: end ---

    // --- pixget texts: begin ---
    {TIdMsg::PixgetUnknownOption, "option %s: is unknown (see pixget --help)"},
    {TIdMsg::PixgetMissingValue, "option %s: requires parameter"},
    {TIdMsg::PixgetUnexpectedValue, "option %s: takes no value"},
    {TIdMsg::PixgetBadNumber, "option %s: needs a whole number from 0 to %d, not \"%s\""},
    {TIdMsg::PixgetBadSeconds, "option %s: needs seconds (such as 30 or 2.5), not \"%s\""},
    {TIdMsg::PixgetBadByteCount, "option %s: needs a number of bytes (such as 500000 or 20M), not \"%s\""},
    {TIdMsg::PixgetBadHostPort, "option %s: needs HOST:PORT, not \"%s\""},
    {TIdMsg::PixgetBadCredentials, "option %s: needs USER[:PASSWORD]"},
    {TIdMsg::PixgetBadHeader, "option %s: needs \"Name: value\", not \"%s\""},
    {TIdMsg::PixgetBadMethod, "option %s: \"%s\" is not a request method"},
    {TIdMsg::PixgetBadForm, "option %s: needs NAME=CONTENT, NAME=@FILE or NAME=<FILE, not \"%s\""},
    {TIdMsg::PixgetBadRange, "option %s: needs a byte range such as 0-499, 500- or -500, not \"%s\""},
    {TIdMsg::PixgetBadResume, "option %s: needs an offset in bytes or \"-\", not \"%s\""},
    {TIdMsg::PixgetBadProxy, "option %s: %s"},
    {TIdMsg::PixgetConfigUnreadable, "cannot read the config file \"%s\": %s"},
    {TIdMsg::PixgetConfigTooDeep, "config files nested deeper than %d levels: \"%s\""},
    {TIdMsg::PixgetConfigBadLine, "%s:%d: unclosed quote"},
    {TIdMsg::PixgetInsecureWarning, "warning: -k/--insecure: the server's certificate is not checked"},
    {TIdMsg::PixgetCustomHeadWarning, "Warning: Setting custom HTTP method to HEAD with -X/--request may not work the way you want. Consider using -I/--head instead."},
    {TIdMsg::PixgetDataFileWarning, "Warning: Couldn't read data from file \"%s\", this makes an empty POST."},
    {TIdMsg::PixgetJarWarning, "warning: cannot save the cookies in \"%s\": %s"},
    {TIdMsg::PixgetRetryWarning, "Warning: Problem : %s. Will retry in %d seconds. %d retries left."},
    {TIdMsg::PixgetWriteOutUnknown, "unknown --write-out variable: '%s'"},
    {TIdMsg::PixgetNoURL, "no URL specified (see pixget --help)"},
    {TIdMsg::PixgetConflict, "options %s and %s cannot be used together"},
    {TIdMsg::PixgetBadGlob, "bad URL glob in \"%s\" at position %d: %s"},
    {TIdMsg::PixgetNoRemoteName, "Remote file name has no length: \"%s\" names no document to save as a file"},
    {TIdMsg::PixgetCannotRead, "cannot read \"%s\": %s"},
    {TIdMsg::PixgetCannotWrite, "cannot write \"%s\": %s"},
    {TIdMsg::PixgetCannotCreate, "cannot create \"%s\": %s"},
    {TIdMsg::PixgetCannotResize, "cannot change the size of \"%s\": what was written cannot be taken back"},
    {TIdMsg::PixgetCannotSeek, "cannot move in \"%s\": what was written cannot be taken back"},
    {TIdMsg::PixgetPasswordPrompt, "Enter host password for user '%s':"},
    {TIdMsg::PixgetBadScheme, "Protocol \"%s\" not supported"},
    {TIdMsg::PixgetRedirectScheme, "Protocol not supported: a redirect leads to another scheme than http or https"},
    {TIdMsg::PixgetResolveHost, "Could not resolve host: %s"},
    {TIdMsg::PixgetResolveProxy, "Could not resolve proxy: %s"},
    {TIdMsg::PixgetConnectFailed, "Failed to connect to %s port %d after %d ms: %s"},
    {TIdMsg::PixgetClosedWhileConnecting, "the peer closed the connection"},
    {TIdMsg::PixgetConnectTimeout, "Connection timed out after %d milliseconds"},
    {TIdMsg::PixgetOperationTimeout, "Operation timed out after %d milliseconds with %d bytes received"},
    {TIdMsg::PixgetTooSlow, "Operation too slow. Less than %d bytes/sec transferred the last %d seconds"},
    {TIdMsg::PixgetEmptyReply, "Empty reply from server"},
    {TIdMsg::PixgetHeadCut, "the header block was cut off"},
    {TIdMsg::PixgetPartialKnown, "transfer closed with %d bytes remaining to read"},
    {TIdMsg::PixgetPartialUnknown, "transfer closed with outstanding read data remaining"},
    {TIdMsg::PixgetRecvFailure, "Recv failure: %s"},
    {TIdMsg::PixgetSendFailure, "Send failure: %s"},
    {TIdMsg::PixgetBadChunk, "Illegal or missing hexadecimal sequence in chunked-encoding: %s"},
    {TIdMsg::PixgetWeirdReply, "Weird server reply: %s"},
    {TIdMsg::PixgetHttpError, "The requested URL returned error: %d"},
    {TIdMsg::PixgetTooManyRedirects, "Maximum (%d) redirects followed"},
    {TIdMsg::PixgetBadUrl, "URL using bad/illegal format or missing URL: %s"},
    {TIdMsg::PixgetRangeError, "HTTP server doesn't seem to support byte ranges. Cannot resume."},
    {TIdMsg::PixgetTunnelFailed, "CONNECT tunnel failed, response %d"},
    {TIdMsg::PixgetSocksFailed, "Can't complete SOCKS%s connection to %s: %s"},
    {TIdMsg::PixgetSocksLogin, "User was rejected by the SOCKS%s server: %s"},
    {TIdMsg::PixgetCertificateProblem, "SSL certificate problem: %s"},
    {TIdMsg::PixgetTlsConnect, "SSL connect error: %s"},
    {TIdMsg::PixgetCAFile, "error setting certificate verify locations: %s"},
    {TIdMsg::PixgetLocalCertificate, "could not use the client certificate: %s"},
    {TIdMsg::PixgetFileSize, "Maximum file size exceeded"},
    {TIdMsg::PixgetWriteFailure, "Failure writing output to destination: %s"},
    {TIdMsg::PixgetReadFailure, "Failed to open/read local data from file/application: %s"},
    {TIdMsg::PixgetDecodingFailure, "Error while processing content unencoding: %s"},
    // --- pixget texts: end ---

    // --- viewer texts: begin ---
    {TIdMsg::ViewerReceivedOf, "Received %s of %s bytes (%d%%)"},
    {TIdMsg::ViewerReceived, "Received %s bytes"},
    {TIdMsg::ViewerUsage,
     "usage: pixfetch-viewer [URL]\n"
     "Shows the picture (JPEG, PNG, GIF or WebP) at URL, an http or https address, each time Button1 is pressed.\n"
     "Without URL the built-in address: %s\n"},
    {TIdMsg::ViewerBadAddress, "pixfetch-viewer: \"%s\" is not an http or https address with a host\n"},
    // --- viewer texts: end ---
};

using Index = std::array<const char*, static_cast<std::size_t>(TIdMsg::Count_)>;

// Turns the list of rows into a table addressed by identifier, so the cost of walking the rows is
// paid once and a lookup takes the same time however many messages there are. It reads nothing but
// kEntries and changes no shared state, so its result is the same whenever it runs. IdText calls
// it from the initializer of its static array.
Index BuildIndex() {
  // The empty braces set the slots to null before the rows are copied in. IdText relies on this:
  // null is its sign that an identifier has no row. Without the braces such a slot would hold an
  // indeterminate pointer, and the null test there would mean nothing.
  Index index{};
  // Stores each text pointer at the position given by its identifier, so rows may stand in any
  // order and need not follow the enum. The row for IndexOutOfRange, for example, puts its pointer
  // in slot 3 because three enumerators come before it. Two rows with the same identifier compile
  // without complaint, and the later one replaces the earlier. The subscript is not range-checked,
  // so a row must name an enumerator that stands before Count_; Count_ itself would address one
  // slot past the end. The scoped enum does not convert to an integer by itself, hence the cast.
  for (const Entry& e : kEntries) index[static_cast<std::size_t>(e.id)] = e.text;
  // Returning by value is fine although the array is local: its elements are pointers to string
  // literals, not to anything inside this function, so they stay valid in the caller's array.
  return index;
}

}  // namespace

// Looks a text up by position and accepts any value of the enum's underlying type, including one
// cast from an arbitrary integer. The result is the raw text with its placeholders still in it, so
// a caller with arguments has to format it first. The caller must neither free nor modify it, but
// may keep the pointer, since it refers to a literal and later calls do not overwrite it.
const char* IdText(TIdMsg AId) {
  // Built when control first reaches this line, not before main. That makes the function usable
  // from the initializers of static objects in other source files, whose order relative to this
  // one is not fixed: whichever call comes first finds a filled table. The language guarantees
  // that the initializer runs once even if several threads arrive together; the others wait until
  // it has finished. Being const, the array cannot be changed afterwards.
  static const Index index = BuildIndex();
  // The unsigned type lets one comparison cover both ends of the range. An identifier cast from -1
  // becomes the largest size_t value and so fails the upper bound test below, with no separate
  // test for negative numbers.
  const auto i = static_cast<std::size_t>(AId);
  // The range test has to come first: the || stops there for a position outside the array, so
  // index[i] is not read. Count_ equals the size and is turned away by this test, as would be an
  // enumerator added after it. The null test catches an identifier that is in range but has no
  // row. Both cases give the same empty string, so a caller cannot tell them apart, but it can
  // pass the result on as a C string without a check of its own.
  if (i >= index.size() || index[i] == nullptr) return "";
  return index[i];
}

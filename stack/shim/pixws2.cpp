// pixws2: the classic Windows-sockets interface on POSIX sockets.
//
// Handles are the file descriptors themselves. Every failing call records a
// numeric code in the calling thread's last error; successful calls leave it
// alone. Per-thread storage is kept trivially destructible so that unloading
// the library really unmaps it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#pragma GCC visibility push(default)
#include "stack/shim/pixws2.h"
#pragma GCC visibility pop

namespace {

// Successful start-ups minus cleanups. Functions that check Started refuse to work while it is 0.
std::atomic<int> g_startups{0};
thread_local int t_last_error = 0;

// Returns PIXWS_SOCKET_ERROR so that functions with an int result can record and return in one
// statement. Those that return a handle or a pointer ignore it and return their own failure value.
int SetError(int code) {
  t_last_error = code;
  return PIXWS_SOCKET_ERROR;
}

// Translates an errno value for the thread's last error and for SO_ERROR. Some codes merge, so the
// way back is not unique: EPIPE and ESHUTDOWN both become PIXWSAESHUTDOWN.
int ErrnoToCode(int e) {
  switch (e) {
    case EINTR: return PIXWSAEINTR;
    case EBADF: return PIXWSAEBADF;
    case EACCES: case EPERM: return PIXWSAEACCES;
    case EFAULT: return PIXWSAEFAULT;
    case EINVAL: return PIXWSAEINVAL;
    case EMFILE: case ENFILE: return PIXWSAEMFILE;
    // EWOULDBLOCK is the same number as EAGAIN on Linux; a case of its own would be a duplicate
    // label.
    case EAGAIN: return PIXWSAEWOULDBLOCK;
    // pixws2_connect does not get here for a connect still under way; it reports "would block"
    // before consulting this table.
    case EINPROGRESS: return PIXWSAEINPROGRESS;
    case EALREADY: return PIXWSAEALREADY;
    case ENOTSOCK: return PIXWSAENOTSOCK;
    case EDESTADDRREQ: return PIXWSAEDESTADDRREQ;
    case EMSGSIZE: return PIXWSAEMSGSIZE;
    case EPROTOTYPE: return PIXWSAEPROTOTYPE;
    case ENOPROTOOPT: return PIXWSAENOPROTOOPT;
    case EPROTONOSUPPORT: return PIXWSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return PIXWSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return PIXWSAEOPNOTSUPP;
    case EPFNOSUPPORT: return PIXWSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return PIXWSAEAFNOSUPPORT;
    case EADDRINUSE: return PIXWSAEADDRINUSE;
    case EADDRNOTAVAIL: return PIXWSAEADDRNOTAVAIL;
    case ENETDOWN: return PIXWSAENETDOWN;
    case ENETUNREACH: return PIXWSAENETUNREACH;
    case ENETRESET: return PIXWSAENETRESET;
    case ECONNABORTED: return PIXWSAECONNABORTED;
    case ECONNRESET: return PIXWSAECONNRESET;
    case ENOBUFS: case ENOMEM: return PIXWSAENOBUFS;
    case EISCONN: return PIXWSAEISCONN;
    case ENOTCONN: return PIXWSAENOTCONN;
    case ESHUTDOWN: case EPIPE: return PIXWSAESHUTDOWN;
    case ETOOMANYREFS: return PIXWSAETOOMANYREFS;
    case ETIMEDOUT: return PIXWSAETIMEDOUT;
    case ECONNREFUSED: return PIXWSAECONNREFUSED;
    case ELOOP: return PIXWSAELOOP;
    case ENAMETOOLONG: return PIXWSAENAMETOOLONG;
    case EHOSTDOWN: return PIXWSAEHOSTDOWN;
    case EHOSTUNREACH: return PIXWSAEHOSTUNREACH;
    case ENOTEMPTY: return PIXWSAENOTEMPTY;
    default: return e;  // no classic counterpart: keep the system's number
  }
}

// Call it directly after the failing system call, since any call in between may change errno.
int SetErrno() { return SetError(ErrnoToCode(errno)); }

// Translates a result of getaddrinfo or getnameinfo. These have their own numbering, separate from
// errno, except that EAI_SYSTEM refers to errno and so needs this function called before anything
// else can overwrite it.
int ResolverToCode(int rc) {
  switch (rc) {
    case EAI_NONAME: return PIXWSAHOST_NOT_FOUND;
    case EAI_AGAIN: return PIXWSATRY_AGAIN;
    case EAI_FAIL: return PIXWSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return PIXWSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return PIXWSANO_DATA;
#endif
    case EAI_MEMORY: return PIXWSAENOBUFS;
    case EAI_FAMILY: return PIXWSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return PIXWSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return PIXWSATYPE_NOT_FOUND;
    case EAI_BADFLAGS: return PIXWSAEINVAL;
    case EAI_SYSTEM: return ErrnoToCode(errno);
    default: return PIXWSANO_RECOVERY;
  }
}

// Records the error itself, so a caller just returns its own failure value.
bool Started() {
  if (g_startups.load(std::memory_order_acquire) > 0) return true;
  SetError(PIXWSANOTINITIALISED);
  return false;
}

// The descriptor behind a handle, or -1 with the error set.
int Fd(PIXWS_SOCKET s) {
  // A larger value can be no descriptor, and casting it to int could yield a negative number or
  // the number of an unrelated open descriptor.
  if (s > static_cast<PIXWS_SOCKET>(INT_MAX)) {
    SetError(PIXWSAENOTSOCK);
    return -1;
  }
  return static_cast<int>(s);
}

// The descriptor behind a handle of the started library, or -1 with the
// error set.
int StartedFd(PIXWS_SOCKET s) { return Started() ? Fd(s) : -1; }

// A caller's data buffer: no negative length, and memory behind any bytes.
bool ValidBuffer(const char* buf, int len) {
  // A null buffer with length 0 passes, which allows an empty datagram to be sent without any
  // memory behind it.
  if (len >= 0 && (buf != nullptr || len == 0)) return true;
  SetError(PIXWSAEFAULT);
  return false;
}

// Repeats a call that a signal interrupted before it did anything.
template <typename TCall>
auto RetryInterrupted(TCall ACall) {
  // A transfer that moved some bytes before the signal returns their count, which is not negative,
  // so it is not repeated and no data is sent twice.
  auto result = ACall();
  while (result < 0 && errno == EINTR) result = ACall();
  return result;
}

// A POSIX address of either family with its length.
struct PosixAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Reads a classic address record (IPv4, 16 bytes, or IPv6, 28 bytes) into a
// POSIX one.
bool ToPosixAddress(const pixws_sockaddr* name, int namelen, PosixAddress& out) {
  // 16 bytes is the smaller of the two layouts and covers the family field, which has to be read
  // before the full length needed is known.
  if (name == nullptr || namelen < static_cast<int>(sizeof(pixws_sockaddr_in))) {
    SetError(PIXWSAEFAULT);
    return false;
  }
  uint16_t family;
  // The caller's pointer may be unaligned and of another record type, so fields are copied out and
  // not read through a cast.
  std::memcpy(&family, name, sizeof family);
  // Clears what an earlier use left, including the padding that the assignments below do not
  // reach.
  out = PosixAddress{};
  if (family == PIXWS_AF_INET) {
    pixws_sockaddr_in in;
    std::memcpy(&in, name, sizeof in);
    auto& posix = reinterpret_cast<sockaddr_in&>(out.storage);
    posix.sin_family = AF_INET;
    // Port and address are in network byte order in both layouts and are copied without swapping.
    // Port 80 stays the bytes 0, 80.
    posix.sin_port = in.sin_port;
    std::memcpy(&posix.sin_addr, in.sin_addr, 4);
    out.length = sizeof posix;
    return true;
  }
  if (family == PIXWS_AF_INET6) {
    // A length of 16 to 27 passed the first check but is too short for IPv6; copying 28 bytes
    // would read past the caller's record.
    if (namelen < static_cast<int>(sizeof(pixws_sockaddr_in6))) {
      SetError(PIXWSAEFAULT);
      return false;
    }
    pixws_sockaddr_in6 in6;
    std::memcpy(&in6, name, sizeof in6);
    auto& posix = reinterpret_cast<sockaddr_in6&>(out.storage);
    posix.sin6_family = AF_INET6;
    posix.sin6_port = in6.sin6_port;
    posix.sin6_flowinfo = in6.sin6_flowinfo;
    std::memcpy(&posix.sin6_addr, in6.sin6_addr, 16);
    posix.sin6_scope_id = in6.sin6_scope_id;
    out.length = sizeof posix;
    return true;
  }
  SetError(PIXWSAEAFNOSUPPORT);
  return false;
}

// The classic record of a POSIX address: IPv4 and IPv6 in their own
// layouts, any other family as a bare 16-byte record carrying its number.
// Returns the record's length.
int ClassicAddress(const sockaddr_storage& ss, pixws_sockaddr_storage& out) {
  // The whole storage is cleared, so the bytes beyond the 16 or 28 of the record are zero.
  std::memset(&out, 0, sizeof out);
  if (ss.ss_family == AF_INET6) {
    const auto& posix = reinterpret_cast<const sockaddr_in6&>(ss);
    pixws_sockaddr_in6 in6{};
    in6.sin6_family = PIXWS_AF_INET6;
    in6.sin6_port = posix.sin6_port;
    in6.sin6_flowinfo = posix.sin6_flowinfo;
    std::memcpy(in6.sin6_addr, &posix.sin6_addr, 16);
    in6.sin6_scope_id = posix.sin6_scope_id;
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
  }
  pixws_sockaddr_in in{};
  // A family other than IPv4 and IPv6 keeps the system's number, with port and address zero. An
  // untouched, zeroed ss gives family 0.
  in.sin_family = static_cast<uint16_t>(ss.ss_family);
  if (ss.ss_family == AF_INET) {
    const auto& posix = reinterpret_cast<const sockaddr_in&>(ss);
    in.sin_family = PIXWS_AF_INET;
    in.sin_port = posix.sin_port;
    std::memcpy(in.sin_addr, &posix.sin_addr, 4);
  }
  std::memcpy(&out, &in, sizeof in);
  return sizeof in;
}

// Writes a POSIX address into a caller's classic record of *namelen bytes.
bool FromPosixAddress(const sockaddr_storage& ss, pixws_sockaddr* name, int* namelen) {
  // Converted into a local first, because the length to check against is known after the
  // conversion. A buffer too small for it gets nothing written, and *namelen stays as it was.
  pixws_sockaddr_storage classic;
  const int length = ClassicAddress(ss, classic);
  if (name == nullptr || namelen == nullptr || *namelen < length) {
    SetError(PIXWSAEFAULT);
    return false;
  }
  std::memcpy(name, &classic, static_cast<size_t>(length));
  *namelen = length;
  return true;
}

// Two null pointers mean the caller does not want the address; one alone is an error. The callers
// check this before accepting or receiving, so a bad pair fails without consuming a connection or
// datagram.
bool OptionalAddressBuffer(pixws_sockaddr* addr, int* addrlen) {
  if (addr == nullptr && addrlen == nullptr) return true;
  if (addr == nullptr || addrlen == nullptr || *addrlen < static_cast<int>(sizeof(pixws_sockaddr_in))) {
    SetError(PIXWSAEFAULT);
    return false;
  }
  return true;
}

int SendFlags(int flags) {
  // Without MSG_NOSIGNAL a send on a connection the peer has closed would raise SIGPIPE, which
  // ends the process by default. With it the call fails with EPIPE. Flags with no mapping here are
  // dropped.
  int f = MSG_NOSIGNAL;
  if (flags & PIXWS_MSG_OOB) f |= MSG_OOB;
  if (flags & PIXWS_MSG_DONTROUTE) f |= MSG_DONTROUTE;
  return f;
}

// Passes on the three flags listed and drops other bits, so classic flag values never reach the
// system with a different meaning.
int RecvFlags(int flags) {
  int f = 0;
  if (flags & PIXWS_MSG_OOB) f |= MSG_OOB;
  if (flags & PIXWS_MSG_PEEK) f |= MSG_PEEK;
  if (flags & PIXWS_MSG_WAITALL) f |= MSG_WAITALL;
  return f;
}

// The cast cannot overflow: the callers pass an int length, and the count is at most that.
int CountResult(ssize_t n) {
  if (n < 0) return SetErrno();
  return static_cast<int>(n);
}

// --- socket options --------------------------------------------------------

enum class OptKind { Int, Linger, Millis, Error };

// One supported option: the classic level and name to search by, the POSIX pair to call with, and
// the kind that selects the conversion of the value.
struct OptMap {
  int level;
  int name;
  int posix_level;
  int posix_name;
  OptKind kind;
};

constexpr OptMap kOptions[] = {
    {PIXWS_SOL_SOCKET, PIXWS_SO_DEBUG, SOL_SOCKET, SO_DEBUG, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_ACCEPTCONN, SOL_SOCKET, SO_ACCEPTCONN, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_DONTROUTE, SOL_SOCKET, SO_DONTROUTE, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_BROADCAST, SOL_SOCKET, SO_BROADCAST, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_LINGER, SOL_SOCKET, SO_LINGER, OptKind::Linger},
    {PIXWS_SOL_SOCKET, PIXWS_SO_OOBINLINE, SOL_SOCKET, SO_OOBINLINE, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_SNDBUF, SOL_SOCKET, SO_SNDBUF, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, OptKind::Int},
    {PIXWS_SOL_SOCKET, PIXWS_SO_SNDTIMEO, SOL_SOCKET, SO_SNDTIMEO, OptKind::Millis},
    {PIXWS_SOL_SOCKET, PIXWS_SO_RCVTIMEO, SOL_SOCKET, SO_RCVTIMEO, OptKind::Millis},
    {PIXWS_SOL_SOCKET, PIXWS_SO_ERROR, SOL_SOCKET, SO_ERROR, OptKind::Error},
    {PIXWS_SOL_SOCKET, PIXWS_SO_TYPE, SOL_SOCKET, SO_TYPE, OptKind::Int},
    {PIXWS_IPPROTO_TCP, PIXWS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, OptKind::Int},
    {PIXWS_IPPROTO_IP, PIXWS_IP_TTL, IPPROTO_IP, IP_TTL, OptKind::Int},
    {PIXWS_IPPROTO_IPV6, PIXWS_IPV6_V6ONLY, IPPROTO_IPV6, IPV6_V6ONLY, OptKind::Int},
};

// Level and name must both match, because option numbers are counted per level and repeat between
// them. An option without a row is refused here, before any system call.
const OptMap* FindOption(int level, int name) {
  for (const OptMap& m : kOptions)
    if (m.level == level && m.name == name) return &m;
  SetError(PIXWSAENOPROTOOPT);
  return nullptr;
}

// Every kind of option has a classic form, which the caller's buffer holds,
// and a POSIX form, which the system takes; the kinds differ only in the
// conversion between the two.
template <typename TClassic, typename TToPosix>
int SetConverted(int fd, const OptMap& m, const char* optval, int optlen, TToPosix AToPosix) {
  // A longer buffer is accepted and its first bytes are used. An int option passed as a single
  // byte is refused.
  if (optlen < static_cast<int>(sizeof(TClassic))) return SetError(PIXWSAEFAULT);
  TClassic classic;
  std::memcpy(&classic, optval, sizeof classic);
  const auto posix = AToPosix(classic);
  // The lambda's return type decides the type of posix, so the size handed to the system is that
  // of the POSIX form: a uint32_t of milliseconds goes in, a timeval goes out.
  return setsockopt(fd, m.posix_level, m.posix_name, &posix, sizeof posix) == 0 ? 0 : SetErrno();
}

// TPosix must be named by the caller, while the classic type follows from what the lambda returns.
template <typename TPosix, typename TToClassic>
int GetConverted(int fd, const OptMap& m, char* optval, int* optlen, TToClassic AToClassic) {
  using TClassic = decltype(AToClassic(std::declval<const TPosix&>()));
  // Checked before the system is asked, because reading SO_ERROR also clears it; a too small
  // buffer would otherwise lose the pending error.
  if (*optlen < static_cast<int>(sizeof(TClassic))) return SetError(PIXWSAEFAULT);
  TPosix posix{};
  socklen_t len = sizeof posix;
  if (getsockopt(fd, m.posix_level, m.posix_name, &posix, &len) != 0) return SetErrno();
  const TClassic classic = AToClassic(posix);
  std::memcpy(optval, &classic, sizeof classic);
  *optlen = sizeof classic;
  return 0;
}

int SetOption(int fd, const OptMap& m, const char* optval, int optlen) {
  switch (m.kind) {
    case OptKind::Int:
    // A request to set SO_ERROR goes to the system as a plain int, and the system's answer is
    // reported.
    case OptKind::Error:
      return SetConverted<int>(fd, m, optval, optlen, [](int v) { return v; });
    case OptKind::Linger:
      return SetConverted<pixws_linger>(fd, m, optval, optlen, [](const pixws_linger& wl) {
        // Any non-zero switch becomes 1; the time is in seconds on both sides.
        return linger{wl.l_onoff != 0 ? 1 : 0, wl.l_linger};
      });
    case OptKind::Millis:
      return SetConverted<uint32_t>(fd, m, optval, optlen, [](uint32_t ms) {
        // 1500 ms becomes 1 s and 500000 µs. 0 gives a zero timeval, which means no timeout to
        // POSIX.
        return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
      });
  }
  return SetError(PIXWSAENOPROTOOPT);
}

int GetOption(int fd, const OptMap& m, char* optval, int* optlen) {
  switch (m.kind) {
    case OptKind::Int:
      return GetConverted<int>(fd, m, optval, optlen, [](int v) { return v; });
    case OptKind::Error:
      // The pending error is an errno value and gets the same translation as the last error, so a
      // caller can compare both with the same constants. 0 still means no error.
      return GetConverted<int>(fd, m, optval, optlen, [](int v) { return v != 0 ? ErrnoToCode(v) : 0; });
    case OptKind::Linger:
      return GetConverted<linger>(fd, m, optval, optlen, [](const linger& l) {
        return pixws_linger{static_cast<uint16_t>(l.l_onoff != 0), static_cast<uint16_t>(l.l_linger)};
      });
    case OptKind::Millis:
      return GetConverted<timeval>(fd, m, optval, optlen, [](const timeval& tv) {
        // The inverse of the setting: 1 s and 500000 µs give 1500. A part below a millisecond is
        // cut off.
        return static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
      });
  }
  return SetError(PIXWSAENOPROTOOPT);
}

// --- select ----------------------------------------------------------------

constexpr short kReadyRead = POLLIN | POLLHUP | POLLERR;
// POLLERR is in all three masks, so a socket with an error counts as ready in whichever set it was
// given and no caller waits on it in vain. POLLHUP counts as readable, since a read then returns
// without blocking.
constexpr short kReadyWrite = POLLOUT | POLLERR;
constexpr short kReadyExcept = POLLPRI | POLLERR;

// The three sets of one select merged into a single poll array. It has room for three full sets of
// different handles, and the entries beyond count are not initialised.
struct PollTable {
  pollfd fds[3 * PIXWS_FD_SETSIZE];
  int count = 0;

  // Adds the handle's interest; false (with the error set) for a bad handle.
  bool Add(PIXWS_SOCKET s, short events) {
    // A negative result has already recorded PIXWSAENOTSOCK, so callers just give up.
    const int fd = Fd(s);
    if (fd < 0) return false;
    for (int i = 0; i < count; ++i)
      if (fds[i].fd == fd) {
        // A handle in several sets shares one entry. Being in the read and the write set gives
        // POLLIN | POLLOUT, and KeepReady later picks out the part that matters to each set.
        fds[i].events |= events;
        return true;
      }
    fds[count++] = pollfd{fd, events, 0};
    return true;
  }

  // The plain cast is enough because Add has already accepted the handles of the sets this is
  // asked about. A handle not in the table counts as not ready.
  short Revents(PIXWS_SOCKET s) const {
    for (int i = 0; i < count; ++i)
      if (fds[i].fd == static_cast<int>(s)) return fds[i].revents;
    return 0;
  }
};

// A null set adds nothing. After a false result the table is half filled and must not be polled.
bool AddSet(PollTable& table, const pixws_fd_set* set, short events) {
  if (set == nullptr) return true;
  for (uint32_t i = 0; i < set->fd_count; ++i)
    if (!table.Add(set->fd_array[i], events)) return false;
  return true;
}

// Keeps the ready members of a set in order; returns how many stayed.
int KeepReady(const PollTable& table, pixws_fd_set* set, short ready) {
  if (set == nullptr) return 0;
  // Compacts in place: kept never runs ahead of i, so no unread handle is overwritten. With 5, 7
  // and 9 in the set and 7 not ready, the set becomes 5, 9 with count 2. If nothing is ready the
  // set ends up empty.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < set->fd_count; ++i)
    if (table.Revents(set->fd_array[i]) & ready) set->fd_array[kept++] = set->fd_array[i];
  set->fd_count = kept;
  return static_cast<int>(kept);
}

uint32_t SetCount(const pixws_fd_set* set) { return set ? set->fd_count : 0; }

bool TimeoutToMillis(const pixws_timeval* timeout, int& ms) {
  // No timeout record means wait without limit, which poll expresses as -1.
  if (timeout == nullptr) {
    ms = -1;
    return true;
  }
  if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return false;
  // Microseconds are rounded up, so 1 µs becomes 1 ms and 1500 µs become 2 ms. Rounding down would
  // turn a short wait into none and make a waiting loop spin. A zero timeout stays 0 and just
  // tests.
  const long long total = static_cast<long long>(timeout->tv_sec) * 1000 + (timeout->tv_usec + 999) / 1000;
  // A timeout of more than about 24 days does not fit poll's int and is cut to the largest value.
  ms = total > INT_MAX ? INT_MAX : static_cast<int>(total);
  return true;
}

// --- WSAPoll ---------------------------------------------------------------

short PosixPollEvents(int16_t events) {
  // Other bits are dropped. Error, hang-up and invalid handle need no request, as poll reports
  // them unasked.
  short result = 0;
  if (events & PIXWS_POLLRDNORM) result |= POLLIN;
  if (events & PIXWS_POLLRDBAND) result |= POLLRDBAND;
  if (events & PIXWS_POLLPRI) result |= POLLPRI;
  if (events & PIXWS_POLLWRNORM) result |= POLLOUT;
  if (events & PIXWS_POLLWRBAND) result |= POLLWRBAND;
  return result;
}

// The reverse direction has three more bits than the request, the conditions poll reports on its
// own. Either of the system's two names for normal data sets the one classic bit.
int16_t ClassicPollEvents(short revents) {
  int result = 0;
  if (revents & (POLLIN | POLLRDNORM)) result |= PIXWS_POLLRDNORM;
  if (revents & POLLRDBAND) result |= PIXWS_POLLRDBAND;
  if (revents & POLLPRI) result |= PIXWS_POLLPRI;
  if (revents & (POLLOUT | POLLWRNORM)) result |= PIXWS_POLLWRNORM;
  if (revents & POLLWRBAND) result |= PIXWS_POLLWRBAND;
  if (revents & POLLERR) result |= PIXWS_POLLERR;
  if (revents & POLLHUP) result |= PIXWS_POLLHUP;
  if (revents & POLLNVAL) result |= PIXWS_POLLNVAL;
  return static_cast<int16_t>(result);
}

// The entries of one wait in the system's form: on the stack for as many
// as a socket set holds, on the heap beyond.
class PollEntries {
public:
  // heap_ is declared before fds_ and so is initialised first, which fds_ relies on. The
  // allocation does not throw, as no exception may leave the C interface; when it fails Get
  // returns null, even though count is large.
  explicit PollEntries(uint32_t count)
      : heap_(count > PIXWS_FD_SETSIZE ? new (std::nothrow) pollfd[count] : nullptr),
        fds_(count > PIXWS_FD_SETSIZE ? heap_.get() : local_) {}
  pollfd* Get() const { return fds_; }

private:
  // Not initialised; the caller fills the entries it polls.
  pollfd local_[PIXWS_FD_SETSIZE];
  std::unique_ptr<pollfd[]> heap_;
  // May point into local_, so an object of this class must stay where it was built.
  pollfd* fds_;
};

// --- lookups ---------------------------------------------------------------

constexpr int kMaxHostAddresses = 35;

// Backs the host entry returned to callers, whose pointers all lead into this record. An entry is
// valid until the same thread's next successful host look-up, by name or by address. A slot of 16
// bytes fits either family, and the list has one place more for the closing null.
struct HostStorage {
  pixws_hostent entry;
  char name[NI_MAXHOST];
  char* aliases[1];
  char addresses[kMaxHostAddresses][16];
  char* address_list[kMaxHostAddresses + 1];
};
thread_local HostStorage t_host;

// A host entry of count addresses of one family, each length bytes (4 or
// 16), taken one after another from addresses.
pixws_hostent* FillHost(const char* name, int16_t family, int16_t length, const char* addresses, int count) {
  HostStorage& h = t_host;
  // A longer name is cut, leaving room for the terminator.
  const size_t name_length = strnlen(name, sizeof h.name - 1);
  std::memcpy(h.name, name, name_length);
  h.name[name_length] = '\0';
  h.aliases[0] = nullptr;
  // count must not exceed kMaxHostAddresses. The source is packed while the slots are 16 bytes
  // apart: the third IPv4 address is read at offset 8 and stored in the third slot.
  for (int i = 0; i < count; ++i) {
    std::memcpy(h.addresses[i], addresses + i * length, static_cast<size_t>(length));
    h.address_list[i] = h.addresses[i];
  }
  h.address_list[count] = nullptr;
  h.entry = pixws_hostent{h.name, h.aliases, family, length, h.address_list};
  return &h.entry;
}

// Frees the system's list on every way out of a look-up. The null test matters when the query
// failed and there is no list to free.
struct AddrInfoList {
  addrinfo* head = nullptr;
  ~AddrInfoList() {
    if (head) freeaddrinfo(head);
  }
};

// getaddrinfo's hints in the system's terms; false for a family or flag
// the classic interface does not know.
bool PosixHints(const pixws_addrinfo& classic, addrinfo& out) {
  // Starts from zero, since the system requires the fields not set here to be 0 or null.
  out = addrinfo{};
  switch (classic.ai_family) {
    case PIXWS_AF_UNSPEC: out.ai_family = AF_UNSPEC; break;
    case PIXWS_AF_INET: out.ai_family = AF_INET; break;
    case PIXWS_AF_INET6: out.ai_family = AF_INET6; break;
    default: return false;
  }
  struct FlagMap {
    int classic;
    int posix;
  };
  static constexpr FlagMap kFlags[] = {
      {PIXWS_AI_PASSIVE, AI_PASSIVE},       {PIXWS_AI_CANONNAME, AI_CANONNAME}, {PIXWS_AI_NUMERICHOST, AI_NUMERICHOST},
      {PIXWS_AI_NUMERICSERV, AI_NUMERICSERV}, {PIXWS_AI_ALL, AI_ALL},           {PIXWS_AI_ADDRCONFIG, AI_ADDRCONFIG},
      {PIXWS_AI_V4MAPPED, AI_V4MAPPED},
  };
  // Collects the bits of the table while translating, so that a flag outside it is refused below
  // and not silently ignored.
  int known = 0;
  for (const FlagMap& f : kFlags) {
    known |= f.classic;
    if (classic.ai_flags & f.classic) out.ai_flags |= f.posix;
  }
  if ((classic.ai_flags & ~known) != 0) return false;
  // Socket type and protocol are handed over unchanged; the system judges their values.
  out.ai_socktype = classic.ai_socktype;
  out.ai_protocol = classic.ai_protocol;
  return true;
}

// One entry of a classic answer and everything it points to, in one block
// that freeaddrinfo releases.
struct ClassicAddrInfo {
  // Must stay the first member: callers hold a pointer to it, and FreeClassicList turns that back
  // into the block to free.
  pixws_addrinfo entry;
  pixws_sockaddr_storage address;
  char name[1];  // the canonical name, as long as it is, when asked for
};

// Null stands for a foreign family as well as for failed memory. pixws2_getaddrinfo filters the
// families first, so for it null means no memory.
pixws_addrinfo* ClassicEntry(const addrinfo& posix) {
  if (posix.ai_family != AF_INET && posix.ai_family != AF_INET6) return nullptr;
  const size_t name_length = posix.ai_canonname ? std::strlen(posix.ai_canonname) : 0;
  // name[1] already has the byte for the terminator, so a canonical name of 11 characters adds 11
  // bytes.
  void* block = std::malloc(sizeof(ClassicAddrInfo) + name_length);
  if (block == nullptr) return nullptr;
  auto* classic = static_cast<ClassicAddrInfo*>(block);
  sockaddr_storage ss{};
  // Copied into a full, zeroed storage, so the conversion can read either layout whatever length
  // the system gave.
  std::memcpy(&ss, posix.ai_addr, posix.ai_addrlen < sizeof ss ? posix.ai_addrlen : sizeof ss);
  const int length = ClassicAddress(ss, classic->address);
  classic->entry = pixws_addrinfo{};
  classic->entry.ai_flags = 0;
  classic->entry.ai_family = posix.ai_family == AF_INET6 ? PIXWS_AF_INET6 : PIXWS_AF_INET;
  classic->entry.ai_socktype = posix.ai_socktype;
  classic->entry.ai_protocol = posix.ai_protocol;
  classic->entry.ai_addrlen = static_cast<size_t>(length);
  classic->entry.ai_addr = reinterpret_cast<pixws_sockaddr*>(&classic->address);
  classic->entry.ai_canonname = nullptr;
  if (posix.ai_canonname != nullptr) {
    std::memcpy(classic->name, posix.ai_canonname, name_length + 1);
    classic->entry.ai_canonname = classic->name;
  }
  classic->entry.ai_next = nullptr;
  return &classic->entry;
}

// Takes a null head as an empty list. The blocks come from malloc in ClassicEntry, so lists from
// elsewhere must not be passed.
void FreeClassicList(pixws_addrinfo* head) {
  while (head != nullptr) {
    // Read before the block is freed, because the link is inside it.
    pixws_addrinfo* next = head->ai_next;
    // The entry is the first member of its block.
    std::free(reinterpret_cast<ClassicAddrInfo*>(head));
    head = next;
  }
}

// Keeps the strings and alias list of a found service in buffer. The entry given to callers points
// into it, so the thread's next service look-up overwrites the earlier answer.
struct ServStorage {
  pixws_servent entry;
  servent posix;
  char buffer[8192];
};
thread_local ServStorage t_serv;

pixws_servent* ServiceResult(int rc, servent* found) {
  // The re-entrant look-ups return the error number directly and do not use errno. ERANGE means
  // the strings did not fit in the buffer.
  if (rc != 0) {
    SetError(rc == ERANGE ? PIXWSAENOBUFS : ErrnoToCode(rc));
    return nullptr;
  }
  // Success without a record is how the system says that there is no such service.
  if (found == nullptr) {
    SetError(PIXWSANO_DATA);
    return nullptr;
  }
  // The port keeps the network byte order of the system's record.
  t_serv.entry = pixws_servent{found->s_name, found->s_aliases, static_cast<int16_t>(found->s_port), found->s_proto};
  return &t_serv.entry;
}

// The peer's or the socket's own address, through the given query, into a
// caller's classic record.
int QueryName(int (*query)(int, sockaddr*, socklen_t*), PIXWS_SOCKET s, pixws_sockaddr* name, int* namelen) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (query(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return SetErrno();
  return FromPosixAddress(ss, name, namelen) ? 0 : PIXWS_SOCKET_ERROR;
}

// --- whole-file sending ----------------------------------------------------

// sendfile cannot be told not to raise SIGPIPE, so the signal is blocked for
// this thread while sending and a SIGPIPE caused by the send is discarded.
class SigPipeGuard {
public:
  // The order matters: the signal is blocked first and the pending set is read afterwards, so a
  // SIGPIPE that arrives in between is seen and not mistaken for one the send caused.
  SigPipeGuard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigPipeGuard() {
    // A SIGPIPE that was pending beforehand is not ours and is left for its owner.
    if (!was_pending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      // The zero timeout takes a pending signal if there is one and returns at once if there is
      // none; only an interruption by another signal repeats it.
      while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    // Comes after the discarding, since a SIGPIPE still pending would be delivered the moment it
    // is unblocked. The earlier mask is restored whole, so a caller that had SIGPIPE blocked keeps
    // it blocked.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
  sigset_t old_;
  bool was_pending_ = false;
};

}  // namespace

extern "C" {

int pixws2_WSAStartup(uint16_t wVersionRequested, pixws_WSADATA* lpWSAData) {
  // Failures are returned as the code itself and do not touch the thread's last error.
  if (lpWSAData == nullptr) return PIXWSAEFAULT;
  // The low byte is the major version and the high byte the minor: 0x0202 is 2.2 and 0x0101 is
  // 1.1, the lowest accepted. 0x0001 is 1.0 and is refused.
  const int major = wVersionRequested & 0xFF;
  const int minor = (wVersionRequested >> 8) & 0xFF;
  if (major < 1 || (major == 1 && minor < 1)) return PIXWSAVERNOTSUPPORTED;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  // A request above 2.2, such as 0x0003 for 3.0, still succeeds and is answered with
  // PIXWS_VERSION; a lower one gets its own number back.
  const bool above = major > 2 || (major == 2 && minor > 2);
  lpWSAData->wVersion = above ? PIXWS_VERSION : wVersionRequested;
  lpWSAData->wHighVersion = PIXWS_VERSION;
  std::strcpy(lpWSAData->szDescription, "pixws2 2.2 on POSIX sockets");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  // Counted after all checks, so a refused start-up needs no cleanup.
  g_startups.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int pixws2_WSACleanup(void) {
  int n = g_startups.load(std::memory_order_acquire);
  // A plain decrement could take the count below 0 when two threads clean up at once. The exchange
  // stores n-1 if the count is still n, and otherwise reloads n and tests it again.
  while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) {
  }
  if (n <= 0) return SetError(PIXWSANOTINITIALISED);
  return 0;
}

int pixws2_WSAGetLastError(void) { return t_last_error; }

void pixws2_WSASetLastError(int iError) { t_last_error = iError; }

PIXWS_SOCKET pixws2_socket(int af, int type, int protocol) {
  if (!Started()) return PIXWS_INVALID_SOCKET;
  if (af != PIXWS_AF_INET && af != PIXWS_AF_INET6) {
    SetError(PIXWSAEAFNOSUPPORT);
    return PIXWS_INVALID_SOCKET;
  }
  // SOCK_CLOEXEC is set in the same call that creates the descriptor, so a program started by
  // another thread at that moment cannot inherit it.
  const int fd = socket(af == PIXWS_AF_INET6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SetErrno();
    return PIXWS_INVALID_SOCKET;
  }
  return static_cast<PIXWS_SOCKET>(fd);
}

PIXWS_SOCKET pixws2_accept(PIXWS_SOCKET s, pixws_sockaddr* addr, int* addrlen) {
  const int fd = StartedFd(s);
  if (fd < 0 || !OptionalAddressBuffer(addr, addrlen)) return PIXWS_INVALID_SOCKET;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // The flag has to be given again here, because an accepted descriptor does not take over
  // close-on-exec from the listening one.
  const int client =
      RetryInterrupted([&] { return accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC); });
  if (client < 0) {
    SetErrno();
    return PIXWS_INVALID_SOCKET;
  }
  if (addr != nullptr) FromPosixAddress(ss, addr, addrlen);
  return static_cast<PIXWS_SOCKET>(client);
}

int pixws2_bind(PIXWS_SOCKET s, const pixws_sockaddr* name, int namelen) {
  const int fd = StartedFd(s);
  PosixAddress address;
  // The order of the tests keeps the first failure's code: with a bad handle the address is not
  // looked at and cannot replace the error.
  if (fd < 0 || !ToPosixAddress(name, namelen, address)) return PIXWS_SOCKET_ERROR;
  return bind(fd, address.Get(), address.length) == 0 ? 0 : SetErrno();
}

int pixws2_closesocket(PIXWS_SOCKET s) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  // On Linux the descriptor is released even when close reports EINTR.
  if (close(fd) != 0 && errno != EINTR) return SetErrno();
  return 0;
}

int pixws2_connect(PIXWS_SOCKET s, const pixws_sockaddr* name, int namelen) {
  const int fd = StartedFd(s);
  PosixAddress address;
  if (fd < 0 || !ToPosixAddress(name, namelen, address)) return PIXWS_SOCKET_ERROR;
  if (connect(fd, address.Get(), address.length) == 0) return 0;
  // A non-blocking socket's connect goes on in the background; the classic
  // interface says so with "would block".
  if (errno == EINPROGRESS) return SetError(PIXWSAEWOULDBLOCK);
  if (errno != EINTR) return SetErrno();
  // A signal interrupted the wait, not the connection attempt: wait for the
  // attempt to finish and report its outcome, as a blocking connect would.
  pollfd p{fd, POLLOUT, 0};
  int rc;
  // poll is repeated because a further signal may interrupt this wait too; calling connect again
  // would report an attempt already in progress.
  do {
    rc = poll(&p, 1, -1);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SetErrno();
  // Being writable says that the attempt is over, not that it succeeded. SO_ERROR holds the
  // outcome as an errno value, with 0 for a connection.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return SetErrno();
  return err == 0 ? 0 : SetError(ErrnoToCode(err));
}

int pixws2_getpeername(PIXWS_SOCKET s, pixws_sockaddr* name, int* namelen) {
  return QueryName(getpeername, s, name, namelen);
}

int pixws2_getsockname(PIXWS_SOCKET s, pixws_sockaddr* name, int* namelen) {
  return QueryName(getsockname, s, name, namelen);
}

int pixws2_getsockopt(PIXWS_SOCKET s, int level, int optname, char* optval, int* optlen) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  // Both pointers are checked here because the conversion helpers use them without a test.
  if (optval == nullptr || optlen == nullptr) return SetError(PIXWSAEFAULT);
  const OptMap* m = FindOption(level, optname);
  return m ? GetOption(fd, *m, optval, optlen) : PIXWS_SOCKET_ERROR;
}

int pixws2_setsockopt(PIXWS_SOCKET s, int level, int optname, const char* optval, int optlen) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  if (optval == nullptr) return SetError(PIXWSAEFAULT);
  const OptMap* m = FindOption(level, optname);
  return m ? SetOption(fd, *m, optval, optlen) : PIXWS_SOCKET_ERROR;
}

// The four byte order functions need no started library and leave the last error alone. On a
// little-endian machine 80 (0x0050) becomes 0x5000.
uint32_t pixws2_htonl(uint32_t hostlong) { return htonl(hostlong); }
uint16_t pixws2_htons(uint16_t hostshort) { return htons(hostshort); }
uint32_t pixws2_ntohl(uint32_t netlong) { return ntohl(netlong); }
uint16_t pixws2_ntohs(uint16_t netshort) { return ntohs(netshort); }

uint32_t pixws2_inet_addr(const char* cp) {
  in_addr a;
  // inet_aton also takes shortened forms, so "127.1" gives 127.0.0.1. The result is in network
  // byte order, and a failure records no error.
  if (cp == nullptr || inet_aton(cp, &a) == 0) return PIXWS_INADDR_NONE;
  return a.s_addr;
}

int pixws2_ioctlsocket(PIXWS_SOCKET s, int32_t cmd, uint32_t* argp) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  if (argp == nullptr) return SetError(PIXWSAEFAULT);
  // The parameter is signed; comparing as unsigned lets a command with its top bit set match its
  // constant.
  switch (static_cast<uint32_t>(cmd)) {
    case PIXWS_FIONBIO: {
      // The system reads an int here, so the caller's value is reduced to 0 or 1 in a variable of
      // that type.
      int on = *argp != 0 ? 1 : 0;
      return ioctl(fd, FIONBIO, &on) == 0 ? 0 : SetErrno();
    }
    case PIXWS_FIONREAD: {
      // Read into a local int, the type the system writes; *argp is left alone when the query
      // fails.
      int available = 0;
      if (ioctl(fd, FIONREAD, &available) != 0) return SetErrno();
      *argp = static_cast<uint32_t>(available);
      return 0;
    }
    default:
      return SetError(PIXWSAEINVAL);
  }
}

int pixws2_listen(PIXWS_SOCKET s, int backlog) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  return listen(fd, backlog) == 0 ? 0 : SetErrno();
}

int pixws2_recv(PIXWS_SOCKET s, char* buf, int len, int flags) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  if (!ValidBuffer(buf, len)) return PIXWS_SOCKET_ERROR;
  // 0 is a normal result: on a stream it means that the peer has finished sending, if len was not
  // 0.
  return CountResult(RetryInterrupted([&] { return recv(fd, buf, static_cast<size_t>(len), RecvFlags(flags)); }));
}

int pixws2_recvfrom(PIXWS_SOCKET s, char* buf, int len, int flags, pixws_sockaddr* from, int* fromlen) {
  const int fd = StartedFd(s);
  if (fd < 0 || !OptionalAddressBuffer(from, fromlen)) return PIXWS_SOCKET_ERROR;
  if (!ValidBuffer(buf, len)) return PIXWS_SOCKET_ERROR;
  // Zeroed because the system may supply no address, as on a connected stream socket; the caller's
  // record then shows family 0 and not stray bytes.
  sockaddr_storage ss{};
  socklen_t sslen = sizeof ss;
  const ssize_t n = RetryInterrupted([&] {
    return recvfrom(fd, buf, static_cast<size_t>(len), RecvFlags(flags), reinterpret_cast<sockaddr*>(&ss), &sslen);
  });
  if (n < 0) return SetErrno();
  if (from != nullptr) FromPosixAddress(ss, from, fromlen);
  return static_cast<int>(n);
}

int pixws2_select(int /*nfds: ignored, as the classic interface does*/, pixws_fd_set* readfds,
                  pixws_fd_set* writefds, pixws_fd_set* exceptfds, const pixws_timeval* timeout) {
  if (!Started()) return PIXWS_SOCKET_ERROR;
  const uint32_t r = SetCount(readfds), w = SetCount(writefds), e = SetCount(exceptfds);
  // Checked before a handle is read, because the count comes from the caller and the array has
  // PIXWS_FD_SETSIZE places.
  if (r > PIXWS_FD_SETSIZE || w > PIXWS_FD_SETSIZE || e > PIXWS_FD_SETSIZE) return SetError(PIXWSAEINVAL);
  // Three empty or null sets are an error; the call cannot be used as a plain sleep.
  if (r + w + e == 0) return SetError(PIXWSAEINVAL);
  int ms;
  if (!TimeoutToMillis(timeout, ms)) return SetError(PIXWSAEINVAL);
  PollTable table;
  if (!AddSet(table, readfds, POLLIN) || !AddSet(table, writefds, POLLOUT) || !AddSet(table, exceptfds, POLLPRI))
    return PIXWS_SOCKET_ERROR;
  const int rc = poll(table.fds, static_cast<nfds_t>(table.count), ms);
  // An interrupted wait is reported as PIXWSAEINTR and not repeated, since a repeat would start
  // the full timeout again. The caller knows how much time is left.
  if (rc < 0) return SetErrno();
  // Looked for before any set is changed, so all sets are still as passed when a closed descriptor
  // makes the call fail.
  for (int i = 0; i < table.count; ++i)
    if (table.fds[i].revents & POLLNVAL) return SetError(PIXWSAENOTSOCK);
  // A handle that is ready in two sets counts twice. After a timeout no handle is kept, so all
  // sets come back empty and the sum is 0.
  return KeepReady(table, readfds, kReadyRead) + KeepReady(table, writefds, kReadyWrite) +
         KeepReady(table, exceptfds, kReadyExcept);
}

int pixws2_WSAPoll(pixws_pollfd* fdArray, uint32_t fds, int timeout) {
  if (!Started()) return PIXWS_SOCKET_ERROR;
  if (fds == 0) return SetError(PIXWSAEINVAL);
  if (fdArray == nullptr) return SetError(PIXWSAEFAULT);
  PollEntries entries(fds);
  pollfd* table = entries.Get();
  // PollEntries gives null when more entries than a socket set holds were asked for and the memory
  // was not available.
  if (table == nullptr) return SetError(PIXWSAENOBUFS);
  bool invalid = false;
  for (uint32_t i = 0; i < fds; ++i) {
    // A handle that can be no descriptor is reported as such; the system
    // would silently skip its negative number.
    const bool usable = fdArray[i].fd <= static_cast<PIXWS_SOCKET>(INT_MAX);
    invalid = invalid || !usable;
    table[i] = pollfd{usable ? static_cast<int>(fdArray[i].fd) : -1, PosixPollEvents(fdArray[i].events), 0};
  }
  // With a bad handle there is something to report at once.
  const int rc = poll(table, static_cast<nfds_t>(fds), invalid ? 0 : (timeout < 0 ? -1 : timeout));
  // As in select, an interrupted wait goes back to the caller, and the revents fields are not
  // written.
  if (rc < 0) return SetErrno();
  // Counted afresh because poll skips entries of -1. With one impossible handle and one readable
  // socket poll returns 1, while the caller has 2 entries to look at.
  int ready = 0;
  for (uint32_t i = 0; i < fds; ++i) {
    const short revents = table[i].fd < 0 ? POLLNVAL : table[i].revents;
    fdArray[i].revents = ClassicPollEvents(revents);
    if (fdArray[i].revents != 0) ++ready;
  }
  return ready;
}

int pixws2_send(PIXWS_SOCKET s, const char* buf, int len, int flags) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  if (!ValidBuffer(buf, len)) return PIXWS_SOCKET_ERROR;
  // The count may be less than len, above all on a non-blocking socket; sending the rest is up to
  // the caller.
  return CountResult(RetryInterrupted([&] { return send(fd, buf, static_cast<size_t>(len), SendFlags(flags)); }));
}

int pixws2_sendto(PIXWS_SOCKET s, const char* buf, int len, int flags, const pixws_sockaddr* to, int tolen) {
  const int fd = StartedFd(s);
  PosixAddress address;
  if (fd < 0 || !ToPosixAddress(to, tolen, address)) return PIXWS_SOCKET_ERROR;
  if (!ValidBuffer(buf, len)) return PIXWS_SOCKET_ERROR;
  return CountResult(RetryInterrupted([&] {
    return sendto(fd, buf, static_cast<size_t>(len), SendFlags(flags), address.Get(), address.length);
  }));
}

int pixws2_shutdown(PIXWS_SOCKET s, int how) {
  const int fd = StartedFd(s);
  if (fd < 0) return PIXWS_SOCKET_ERROR;
  // Past this range check how can go to the system unchanged, because the assertion below proves
  // that both sides use the same three numbers.
  if (how < PIXWS_SD_RECEIVE || how > PIXWS_SD_BOTH) return SetError(PIXWSAEINVAL);
  static_assert(SHUT_RD == PIXWS_SD_RECEIVE && SHUT_WR == PIXWS_SD_SEND && SHUT_RDWR == PIXWS_SD_BOTH);
  return shutdown(fd, how) == 0 ? 0 : SetErrno();
}

pixws_hostent* pixws2_gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  if (name == nullptr) {
    SetError(PIXWSAEFAULT);
    return nullptr;
  }
  // IPv4 alone is asked for, which fits the 4-byte addresses handed to FillHost below.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one record per address
  hints.ai_flags = AI_CANONNAME;
  AddrInfoList list;
  const int rc = getaddrinfo(name, nullptr, &hints, &list.head);
  if (rc != 0) {
    SetError(ResolverToCode(rc));
    return nullptr;
  }
  // Packed without gaps, as FillHost expects. Addresses beyond the first kMaxHostAddresses are
  // left out of the answer.
  char addresses[kMaxHostAddresses][4];
  int count = 0;
  for (addrinfo* ai = list.head; ai != nullptr && count < kMaxHostAddresses; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    std::memcpy(addresses[count++], &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
  }
  if (count == 0) {
    SetError(PIXWSANO_DATA);
    return nullptr;
  }
  // The system puts the canonical name in the first record of its list; the name asked for fills
  // in when there is none.
  const char* canonical = list.head->ai_canonname ? list.head->ai_canonname : name;
  return FillHost(canonical, PIXWS_AF_INET, 4, addresses[0], count);
}

pixws_hostent* pixws2_gethostbyaddr(const char* addr, int len, int type) {
  if (!Started()) return nullptr;
  if (addr == nullptr || len < 4) {
    SetError(PIXWSAEFAULT);
    return nullptr;
  }
  // Family and length must agree: type IPv4 with length 16 is refused as an unsupported family,
  // while a length below 4 has already failed as a bad argument.
  const bool v4 = type == PIXWS_AF_INET && len == 4;
  const bool v6 = type == PIXWS_AF_INET6 && len == 16;
  if (!v4 && !v6) {
    SetError(PIXWSAEAFNOSUPPORT);
    return nullptr;
  }
  sockaddr_storage ss{};
  socklen_t sslen;
  if (v4) {
    auto& in = reinterpret_cast<sockaddr_in&>(ss);
    in.sin_family = AF_INET;
    std::memcpy(&in.sin_addr, addr, 4);
    sslen = sizeof in;
  } else {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(ss);
    in6.sin6_family = AF_INET6;
    std::memcpy(&in6.sin6_addr, addr, 16);
    sslen = sizeof in6;
  }
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise its numeric text would come back
  // as if it were a host name.
  const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&ss), sslen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    SetError(ResolverToCode(rc));
    return nullptr;
  }
  return FillHost(host, static_cast<int16_t>(type), static_cast<int16_t>(len), addr, 1);
}

int pixws2_getaddrinfo(const char* pNodeName, const char* pServiceName, const pixws_addrinfo* pHints,
                       pixws_addrinfo** ppResult) {
  if (!Started()) return PIXWSANOTINITIALISED;
  if (ppResult == nullptr || (pNodeName == nullptr && pServiceName == nullptr)) {
    SetError(PIXWSAEINVAL);
    return PIXWSAEINVAL;
  }
  *ppResult = nullptr;
  addrinfo hints{};
  // Checked before the query, with *ppResult already null, so a caller that ignores the code finds
  // no list.
  if (pHints != nullptr && !PosixHints(*pHints, hints)) {
    // PosixHints fails for two reasons and does not say which. If the family is one of the three
    // known, a flag was at fault.
    const int code = pHints->ai_family == PIXWS_AF_UNSPEC || pHints->ai_family == PIXWS_AF_INET ||
                             pHints->ai_family == PIXWS_AF_INET6
                         ? PIXWSAEINVAL
                         : PIXWSAEAFNOSUPPORT;
    SetError(code);
    return code;
  }
  AddrInfoList list;
  // Without hints from the caller null is passed on, so the system's own defaults apply and not
  // those of a zeroed record.
  const int rc = getaddrinfo(pNodeName, pServiceName, pHints != nullptr ? &hints : nullptr, &list.head);
  if (rc != 0) {
    const int code = ResolverToCode(rc);
    SetError(code);
    return code;
  }
  pixws_addrinfo* head = nullptr;
  // tail points at the link to fill next, first head and then the last entry's ai_next. This keeps
  // the system's order, which is its order of preference, without a special case for the first
  // entry.
  pixws_addrinfo** tail = &head;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    pixws_addrinfo* entry = ClassicEntry(*ai);
    if (entry == nullptr) {
      // The answer is all or nothing: the entries built so far are freed and *ppResult stays null.
      FreeClassicList(head);
      SetError(PIXWSAENOBUFS);
      return PIXWSAENOBUFS;
    }
    *tail = entry;
    tail = &entry->ai_next;
  }
  // The system answered, but with no IPv4 or IPv6 address among its records.
  if (head == nullptr) {
    SetError(PIXWSANO_DATA);
    return PIXWSANO_DATA;
  }
  *ppResult = head;
  return 0;
}

void pixws2_freeaddrinfo(pixws_addrinfo* pAddrInfo) { FreeClassicList(pAddrInfo); }

int pixws2_gethostname(char* name, int namelen) {
  if (!Started()) return PIXWS_SOCKET_ERROR;
  if (name == nullptr || namelen <= 0) return SetError(PIXWSAEFAULT);
  char own[256];
  if (gethostname(own, sizeof own) != 0) return SetErrno();
  // A name cut to the buffer's size may come without a terminator, and strlen below needs one.
  own[sizeof own - 1] = '\0';
  // Includes the terminator: "host" needs 5 bytes. A smaller buffer fails and is left untouched,
  // so no caller gets half a name.
  const size_t needed = std::strlen(own) + 1;
  if (needed > static_cast<size_t>(namelen)) return SetError(PIXWSAEFAULT);
  std::memcpy(name, own, needed);
  return 0;
}

pixws_servent* pixws2_getservbyname(const char* name, const char* proto) {
  if (!Started()) return nullptr;
  if (name == nullptr) {
    SetError(PIXWSAEFAULT);
    return nullptr;
  }
  servent* found = nullptr;
  // A null proto matches a service of any protocol.
  const int rc = getservbyname_r(name, proto, &t_serv.posix, t_serv.buffer, sizeof t_serv.buffer, &found);
  return ServiceResult(rc, found);
}

pixws_servent* pixws2_getservbyport(int port, const char* proto) {
  if (!Started()) return nullptr;
  servent* found = nullptr;
  // The port is handed over unchanged, so it must be in network byte order, as the system's
  // look-up expects.
  const int rc = getservbyport_r(port, proto, &t_serv.posix, t_serv.buffer, sizeof t_serv.buffer, &found);
  return ServiceResult(rc, found);
}

int pixws2_TransmitFile(PIXWS_SOCKET hSocket, PIXWS_HANDLE hFile, uint32_t nNumberOfBytesToWrite,
                        uint32_t nNumberOfBytesPerSend, void* lpOverlapped, void* lpTransmitBuffers,
                        uint32_t dwFlags) {
  const int fd = StartedFd(hSocket);
  // Success is 1 and failure 0 here, unlike the functions that return 0 for success, so SetError's
  // result must not be returned.
  if (fd < 0) return 0;
  if (hFile < 0 || hFile > INT_MAX) {
    SetError(PIXWSAEBADF);
    return 0;
  }
  // Asynchronous sending, extra head and tail buffers and flags are refused outright, so no caller
  // believes that they took effect.
  if (lpOverlapped != nullptr || lpTransmitBuffers != nullptr || dwFlags != 0) {
    SetError(PIXWSAEOPNOTSUPP);
    return 0;
  }
  // A count of 0 asks for everything from the file's current position to its end; remaining is
  // then not used.
  const bool whole = nNumberOfBytesToWrite == 0;
  uint64_t remaining = nNumberOfBytesToWrite;
  // Without a size from the caller one call asks for 1 GiB at most, which stays below the limit
  // Linux sets for a single sendfile.
  const size_t chunk = nNumberOfBytesPerSend != 0 ? nNumberOfBytesPerSend : (1u << 30);
  SigPipeGuard guard;
  while (whole || remaining > 0) {
    const size_t want = whole ? chunk : static_cast<size_t>(remaining < chunk ? remaining : chunk);
    // With a null offset sendfile reads from the file's own position and moves it on, so the next
    // round continues where a short or interrupted one stopped.
    const ssize_t n = sendfile(fd, static_cast<int>(hFile), nullptr, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Recorded before the return, because the guard's destructor runs after it and may change
      // errno.
      SetErrno();
      return 0;
    }
    if (n == 0) break;  // end of file
    // sendfile may send less than asked: with 10000 bytes wanted and 4096 sent, 5904 remain for
    // the next round.
    if (!whole) remaining -= static_cast<uint64_t>(n);
  }
  return 1;
}

}  // extern "C"

/*
 * pixws2: the socket library the stack loads at run time.
 *
 * It offers the classic Windows-sockets interface (unsigned 32-bit socket
 * handles, 16-byte IPv4 and 28-byte IPv6 address records, 64-handle socket
 * sets, name lookups through getaddrinfo, numeric error codes from 10004
 * up, per-thread last error, start-up with reference counting) and
 * implements it on the POSIX socket calls. It is the only code
 * of Pixfetch that talks to the POSIX socket API.
 *
 * Every entry is exported under its classic name with the prefix "pixws2_"
 * (pixws2_socket, pixws2_WSAStartup, ...), so loading the library never
 * shadows the C library's own socket functions.
 */
#ifndef PIXWS2_H
#define PIXWS2_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIXWS2_EXPORT_PREFIX "pixws2_"

typedef uint32_t PIXWS_SOCKET;
#define PIXWS_INVALID_SOCKET ((PIXWS_SOCKET)0xFFFFFFFFu)
#define PIXWS_SOCKET_ERROR (-1)
#define PIXWS_INADDR_NONE 0xFFFFFFFFu
#define PIXWS_FD_SETSIZE 64

/* Address families, socket types, protocols. */
#define PIXWS_AF_UNSPEC 0
#define PIXWS_AF_INET 2
#define PIXWS_AF_INET6 23
#define PIXWS_SOCK_STREAM 1
#define PIXWS_SOCK_DGRAM 2
#define PIXWS_IPPROTO_IP 0
#define PIXWS_IPPROTO_TCP 6
#define PIXWS_IPPROTO_UDP 17
#define PIXWS_IPPROTO_IPV6 41

/* Send and receive flags. */
#define PIXWS_MSG_OOB 0x1
#define PIXWS_MSG_PEEK 0x2
#define PIXWS_MSG_DONTROUTE 0x4
#define PIXWS_MSG_WAITALL 0x8

/* Shutdown directions. */
#define PIXWS_SD_RECEIVE 0
#define PIXWS_SD_SEND 1
#define PIXWS_SD_BOTH 2

/* Socket control commands of ioctlsocket. */
#define PIXWS_FIONBIO 0x8004667E  /* argument 0: blocking calls; any other value: non-blocking */
#define PIXWS_FIONREAD 0x4004667F /* argument receives the bytes that can be read at once */

/* Events of WSAPoll. */
#define PIXWS_POLLRDNORM 0x0100 /* data can be read (or the peer closed) */
#define PIXWS_POLLRDBAND 0x0200
#define PIXWS_POLLIN (PIXWS_POLLRDNORM | PIXWS_POLLRDBAND)
#define PIXWS_POLLPRI 0x0400    /* urgent data can be read */
#define PIXWS_POLLWRNORM 0x0010 /* data can be sent */
#define PIXWS_POLLWRBAND 0x0020
#define PIXWS_POLLOUT PIXWS_POLLWRNORM
#define PIXWS_POLLERR 0x0001    /* reported only: the socket has an error */
#define PIXWS_POLLHUP 0x0002    /* reported only: the connection is closed */
#define PIXWS_POLLNVAL 0x0004   /* reported only: the handle is no open socket */

/* Option levels and options. */
#define PIXWS_SOL_SOCKET 0xFFFF
#define PIXWS_SO_DEBUG 0x0001
#define PIXWS_SO_ACCEPTCONN 0x0002
#define PIXWS_SO_REUSEADDR 0x0004
#define PIXWS_SO_KEEPALIVE 0x0008
#define PIXWS_SO_DONTROUTE 0x0010
#define PIXWS_SO_BROADCAST 0x0020
#define PIXWS_SO_LINGER 0x0080
#define PIXWS_SO_OOBINLINE 0x0100
#define PIXWS_SO_SNDBUF 0x1001
#define PIXWS_SO_RCVBUF 0x1002
#define PIXWS_SO_SNDTIMEO 0x1005
#define PIXWS_SO_RCVTIMEO 0x1006
#define PIXWS_SO_ERROR 0x1007
#define PIXWS_SO_TYPE 0x1008
#define PIXWS_TCP_NODELAY 0x0001
#define PIXWS_IP_TTL 4
#define PIXWS_IPV6_V6ONLY 27 /* level IPPROTO_IPV6: the socket takes IPv6 peers only */

/* Error codes. */
#define PIXWSAEINTR 10004
#define PIXWSAEBADF 10009
#define PIXWSAEACCES 10013
#define PIXWSAEFAULT 10014
#define PIXWSAEINVAL 10022
#define PIXWSAEMFILE 10024
#define PIXWSAEWOULDBLOCK 10035
#define PIXWSAEINPROGRESS 10036
#define PIXWSAEALREADY 10037
#define PIXWSAENOTSOCK 10038
#define PIXWSAEDESTADDRREQ 10039
#define PIXWSAEMSGSIZE 10040
#define PIXWSAEPROTOTYPE 10041
#define PIXWSAENOPROTOOPT 10042
#define PIXWSAEPROTONOSUPPORT 10043
#define PIXWSAESOCKTNOSUPPORT 10044
#define PIXWSAEOPNOTSUPP 10045
#define PIXWSAEPFNOSUPPORT 10046
#define PIXWSAEAFNOSUPPORT 10047
#define PIXWSAEADDRINUSE 10048
#define PIXWSAEADDRNOTAVAIL 10049
#define PIXWSAENETDOWN 10050
#define PIXWSAENETUNREACH 10051
#define PIXWSAENETRESET 10052
#define PIXWSAECONNABORTED 10053
#define PIXWSAECONNRESET 10054
#define PIXWSAENOBUFS 10055
#define PIXWSAEISCONN 10056
#define PIXWSAENOTCONN 10057
#define PIXWSAESHUTDOWN 10058
#define PIXWSAETOOMANYREFS 10059
#define PIXWSAETIMEDOUT 10060
#define PIXWSAECONNREFUSED 10061
#define PIXWSAELOOP 10062
#define PIXWSAENAMETOOLONG 10063
#define PIXWSAEHOSTDOWN 10064
#define PIXWSAEHOSTUNREACH 10065
#define PIXWSAENOTEMPTY 10066
#define PIXWSAVERNOTSUPPORTED 10092
#define PIXWSANOTINITIALISED 10093
#define PIXWSAHOST_NOT_FOUND 11001
#define PIXWSATRY_AGAIN 11002
#define PIXWSANO_RECOVERY 11003
#define PIXWSANO_DATA 11004
#define PIXWSATYPE_NOT_FOUND 10109

/* Flags of getaddrinfo's hints. */
#define PIXWS_AI_PASSIVE 0x0001
#define PIXWS_AI_CANONNAME 0x0002
#define PIXWS_AI_NUMERICHOST 0x0004
#define PIXWS_AI_NUMERICSERV 0x0008
#define PIXWS_AI_ALL 0x0100
#define PIXWS_AI_ADDRCONFIG 0x0400
#define PIXWS_AI_V4MAPPED 0x0800

/* The version this library implements: 2.2. */
#define PIXWS_VERSION 0x0202

typedef struct pixws_sockaddr {
  uint16_t sa_family; /* host order */
  char sa_data[14];
} pixws_sockaddr;

/* IPv4 address record, 16 bytes. */
typedef struct pixws_sockaddr_in {
  uint16_t sin_family; /* host order */
  uint16_t sin_port;   /* network order */
  uint8_t sin_addr[4]; /* network order */
  uint8_t sin_zero[8];
} pixws_sockaddr_in;

/* IPv6 address record, 28 bytes. */
typedef struct pixws_sockaddr_in6 {
  uint16_t sin6_family;  /* host order */
  uint16_t sin6_port;    /* network order */
  uint32_t sin6_flowinfo;
  uint8_t sin6_addr[16]; /* network order */
  uint32_t sin6_scope_id;
} pixws_sockaddr_in6;

/* Room for an address record of any family, 128 bytes. Calls that give an
   address back fill an IPv4 record (16 bytes) or an IPv6 one (28 bytes) and
   say which in the length; a buffer too small for the address fails with
   WSAEFAULT. */
typedef struct pixws_sockaddr_storage {
  uint16_t ss_family; /* host order */
  char ss_pad1[6];
  int64_t ss_align;
  char ss_pad2[112];
} pixws_sockaddr_storage;

/* One address of getaddrinfo's answer, in the classic layout (the canonical
   name before the address). */
typedef struct pixws_addrinfo {
  int ai_flags;
  int ai_family;
  int ai_socktype;
  int ai_protocol;
  size_t ai_addrlen;
  char* ai_canonname;
  pixws_sockaddr* ai_addr;
  struct pixws_addrinfo* ai_next;
} pixws_addrinfo;

/* Socket set: a count and up to 64 handles. */
typedef struct pixws_fd_set {
  uint32_t fd_count;
  PIXWS_SOCKET fd_array[PIXWS_FD_SETSIZE];
} pixws_fd_set;

typedef struct pixws_timeval {
  int32_t tv_sec;
  int32_t tv_usec;
} pixws_timeval;

/* One entry of WSAPoll: the socket, what to wait for, what happened. */
typedef struct pixws_pollfd {
  PIXWS_SOCKET fd;
  int16_t events;
  int16_t revents;
} pixws_pollfd;

typedef struct pixws_linger {
  uint16_t l_onoff;
  uint16_t l_linger;
} pixws_linger;

typedef struct pixws_hostent {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list; /* null-terminated list of 4-byte addresses */
} pixws_hostent;

typedef struct pixws_servent {
  char* s_name;
  char** s_aliases; /* null-terminated */
  int16_t s_port;   /* network order */
  char* s_proto;
} pixws_servent;

typedef struct pixws_WSADATA {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  uint16_t iMaxSockets;
  uint16_t iMaxUdpDg;
  char* lpVendorInfo;
} pixws_WSADATA;

/* A file handle as TransmitFile takes it: the file's descriptor. */
typedef intptr_t PIXWS_HANDLE;

/* Start-up and clean-up count: every successful start-up needs one clean-up.
   All socket calls fail with 10093 while the count is 0. */
int pixws2_WSAStartup(uint16_t wVersionRequested, pixws_WSADATA* lpWSAData);
int pixws2_WSACleanup(void);
int pixws2_WSAGetLastError(void);
void pixws2_WSASetLastError(int iError);

PIXWS_SOCKET pixws2_accept(PIXWS_SOCKET s, pixws_sockaddr* addr, int* addrlen);
int pixws2_bind(PIXWS_SOCKET s, const pixws_sockaddr* name, int namelen);
int pixws2_closesocket(PIXWS_SOCKET s);
int pixws2_connect(PIXWS_SOCKET s, const pixws_sockaddr* name, int namelen);
int pixws2_getpeername(PIXWS_SOCKET s, pixws_sockaddr* name, int* namelen);
int pixws2_getsockname(PIXWS_SOCKET s, pixws_sockaddr* name, int* namelen);
int pixws2_getsockopt(PIXWS_SOCKET s, int level, int optname, char* optval, int* optlen);
uint32_t pixws2_htonl(uint32_t hostlong);
uint16_t pixws2_htons(uint16_t hostshort);
uint32_t pixws2_inet_addr(const char* cp);
/* FIONBIO and FIONREAD. On a non-blocking socket a connect that is under way
   fails with WSAEWOULDBLOCK, as the classic interface reports it; its end
   shows as writability, and SO_ERROR then holds its outcome. */
int pixws2_ioctlsocket(PIXWS_SOCKET s, int32_t cmd, uint32_t* argp);
int pixws2_listen(PIXWS_SOCKET s, int backlog);
uint32_t pixws2_ntohl(uint32_t netlong);
uint16_t pixws2_ntohs(uint16_t netshort);
int pixws2_recv(PIXWS_SOCKET s, char* buf, int len, int flags);
int pixws2_recvfrom(PIXWS_SOCKET s, char* buf, int len, int flags, pixws_sockaddr* from, int* fromlen);
int pixws2_select(int nfds, pixws_fd_set* readfds, pixws_fd_set* writefds, pixws_fd_set* exceptfds,
                  const pixws_timeval* timeout);
/* Waits until a socket of the array is ready for what its entry's events ask
   or timeout milliseconds pass (negative: without limit; 0: just looks).
   Each entry's revents receives what happened; POLLERR, POLLHUP and POLLNVAL
   are reported whether asked for or not. Returns the number of entries whose
   revents is not 0, 0 on time-out, or SOCKET_ERROR with the last error set
   (WSAEINTR when a signal ended the wait early, WSAEINVAL for no entries,
   WSAEFAULT for no array). Up to 64 entries cost no memory allocation. */
int pixws2_WSAPoll(pixws_pollfd* fdArray, uint32_t fds, int timeout);
int pixws2_send(PIXWS_SOCKET s, const char* buf, int len, int flags);
int pixws2_sendto(PIXWS_SOCKET s, const char* buf, int len, int flags, const pixws_sockaddr* to, int tolen);
int pixws2_setsockopt(PIXWS_SOCKET s, int level, int optname, const char* optval, int optlen);
int pixws2_shutdown(PIXWS_SOCKET s, int how);
PIXWS_SOCKET pixws2_socket(int af, int type, int protocol);

/* Lookups. The records live in per-thread storage that the next lookup of
   the same kind on that thread overwrites. */
pixws_hostent* pixws2_gethostbyaddr(const char* addr, int len, int type);
pixws_hostent* pixws2_gethostbyname(const char* name);
int pixws2_gethostname(char* name, int namelen);

/* Every address of a name (or a numeric address text), in the order the
   system's resolver gives them (its address selection rules decide, as
   /etc/gai.conf sets them), one entry per address for the socket type and
   protocol of the hints. Hints: family AF_UNSPEC, AF_INET or AF_INET6,
   socket type, protocol and the AI_ flags above; null hints ask for every
   family and type. The answer is allocated by the library and freed with
   freeaddrinfo. Returns 0, or the error code (WSAHOST_NOT_FOUND for a name
   that does not exist, WSANO_DATA for one without addresses of the family,
   WSATRY_AGAIN, WSANO_RECOVERY, WSAEAFNOSUPPORT, WSATYPE_NOT_FOUND,
   WSAENOBUFS, WSAEINVAL), which is also the last error. */
int pixws2_getaddrinfo(const char* pNodeName, const char* pServiceName, const pixws_addrinfo* pHints,
                       pixws_addrinfo** ppResult);
void pixws2_freeaddrinfo(pixws_addrinfo* pAddrInfo);
pixws_servent* pixws2_getservbyport(int port, const char* proto);
pixws_servent* pixws2_getservbyname(const char* name, const char* proto);

/* Sends the file from its current position to its end (nNumberOfBytesToWrite
   0) or the given number of bytes. Returns 1 on success, 0 on failure with
   the last error set. Overlapped operation, head and tail buffers and flags
   are not supported and must be null or 0. */
int pixws2_TransmitFile(PIXWS_SOCKET hSocket, PIXWS_HANDLE hFile, uint32_t nNumberOfBytesToWrite,
                        uint32_t nNumberOfBytesPerSend, void* lpOverlapped, void* lpTransmitBuffers,
                        uint32_t dwFlags);

#ifdef __cplusplus
}
#endif

#endif

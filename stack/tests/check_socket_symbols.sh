#!/usr/bin/env bash
# Fails when an object of the network library references a POSIX socket
# function: only the run-time loaded socket library may call them.
#   check_socket_symbols.sh <nm> <network library archive> <socket library>
# The socket library is checked the other way round, to show that the check
# does see such references when they are there.
set -euo pipefail
nm_tool=$1 archive=$2 shim=$3

forbidden='socket|socketpair|connect|bind|listen|accept|accept4|send|sendto|sendmsg|sendmmsg|recv|recvfrom|recvmsg|recvmmsg|select|pselect|poll|ppoll|epoll_create|epoll_create1|epoll_ctl|epoll_wait|epoll_pwait|getaddrinfo|freeaddrinfo|getnameinfo|gethostbyname|gethostbyname2|gethostbyname_r|gethostbyname2_r|gethostbyaddr|gethostbyaddr_r|getservbyname|getservbyname_r|getservbyport|getservbyport_r|sendfile|sendfile64|shutdown|setsockopt|getsockopt|getpeername|getsockname|htons|htonl|ntohs|ntohl|getprotobyname|getprotobyname_r|getprotobynumber|getprotobynumber_r|gai_strerror|getifaddrs|freeifaddrs|inet_[a-z_]+'

# Symbol names only, with any version suffix ("@GLIBC_2.2.5") removed.
symbols() {
  "$nm_tool" -A "$1" 2>/dev/null | awk '{ print $NF }' | sed 's/@.*//'
}

all=$(symbols "$archive")
if [[ -z "$all" ]]; then
  echo "no symbols read from $archive" >&2
  exit 1
fi

hits=$("$nm_tool" -A "$archive" 2>/dev/null | awk '{ name=$NF; sub(/@.*/, "", name); print $1 " " name }' |
  grep -E " (${forbidden})\$" || true)
if [[ -n "$hits" ]]; then
  echo "POSIX socket functions referenced by the network library:" >&2
  echo "$hits" >&2
  exit 1
fi

if ! symbols "$shim" | grep -qE "^(socket|connect|getaddrinfo|sendfile|sendfile64)\$"; then
  echo "the check finds no socket functions even in $shim; it cannot be trusted" >&2
  exit 1
fi
echo "no POSIX socket function referenced by $(basename "$archive")"

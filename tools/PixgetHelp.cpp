// The manual page of pixget, printed by --help.
#include "tools/PixgetOptions.h"

const char* PixgetHelpText() {
  return R"(PIXGET(1)                        User Commands                        PIXGET(1)

NAME
       pixget - fetch URLs over HTTP with the Pixfetch network library

SYNOPSIS
       pixget [options] URL...

DESCRIPTION
       pixget fetches each URL in turn with one HTTP client, so a server
       that keeps the connection open serves them all over one connection.
       The bodies go to standard output unless -o or -O say otherwise. A URL
       without a scheme is an http URL. pixget stops at the first URL that
       fails, prints one line "pixget: " and the error on standard error, and
       exits with the status of that kind of failure (see EXIT STATUS).

       The body of an answer whose status is an error (4xx, 5xx, and a
       redirect that is not followed) is never written; the exit status says
       what happened. A file is written under a temporary name beside its
       final one and renamed when its transfer is complete, so a failed
       download never leaves a half-written file under the final name.

OPTIONS
   Output
       -o, --output FILE
              Write every body to FILE instead of standard output ("-" is
              standard output). A device such as /dev/null is written
              directly.
       -O, --remote-name
              Write each body to a file in the current directory named
              after the URL's document (the part after its last "/").
       -i, --include
              Write the answer's head (status line and header fields)
              before its body; for an error answer the head alone, unless
              -f is given.

   Redirects and credentials
       -L, --location
              Follow redirects.
       --max-redirs N
              Follow at most N redirects for one URL (default 15).
       -u, --user USER:PASSWORD
              Credentials for the server (Basic). They are sent when the
              server asks for them, only to the origin of the URL, never to
              another host a redirect leads to.
       --basic
              Send the -u credentials with the first request instead of
              waiting to be asked.
       --digest
              Answer the server's challenge with Digest (MD5, SHA-256 or
              SHA-512-256) instead of Basic.
       --anyauth
              Answer with the strongest scheme the server offers (Digest
              before Basic).

   Proxies
       -x, --proxy HOST[:PORT]
              Send the requests through this HTTP proxy (port 1080 when none
              is given). "http://HOST:PORT" is read the same;
              "socks4://", "socks4a://" and "socks5://" URLs select a SOCKS
              server instead.
       -U, --proxy-user USER:PASSWORD
              Credentials for the HTTP proxy (Basic, sent with every
              request to it).
       --proxy-digest, --proxy-anyauth
              Answer the proxy's challenge with Digest, or with the
              strongest scheme it offers, instead of sending Basic at once.
       --socks4 HOST[:PORT], --socks4a HOST[:PORT], --socks5 HOST[:PORT]
              Connect through this SOCKS server (version 4, 4A with the
              server resolving the host name, or 5).
       --socks-user USER:PASSWORD
              The user for the SOCKS server: SOCKS 5 logs in with user name
              and password; SOCKS 4 and 4A send the user name.

   Names and addresses
       -4, --ipv4
              Connect to IPv4 addresses only.
       -6, --ipv6
              Connect to IPv6 addresses only. Of -4 and -6 the last one
              given counts.
       --resolve HOST:PORT:ADDRESS[,ADDRESS...]
              Connect to these addresses, in this order, for HOST at PORT
              instead of looking HOST up (IPv6 addresses with or without
              brackets). The URL, the Host field and the certificate check
              keep HOST. May be given several times.

       A URL names an IPv6 address in brackets: http://[::1]:8080/. A host
       with several addresses is connected to by trying them in the
       system's order, the next one 250 ms after the one before or as soon
       as it fails, keeping the first that answers.

   Protocol and limits
       -0, --http1.0
              Speak HTTP/1.0 instead of HTTP/1.1.
       --compressed
              Ask for a compressed answer (gzip, deflate, br or zstd) and
              write its body decoded. A body in a coding pixget does not
              decode is written as sent, with a warning. The progress bar
              counts the bytes as sent, --max-filesize the decoded body.
       --read-timeout MS
              Give up when the server sends nothing for MS milliseconds
              (default: wait as long as it takes).
       --connect-timeout MS
              Give up a connection that is not made within MS milliseconds
              (default: the read time-out).
       -m, --max-time SECONDS
              Give up a URL that takes longer than SECONDS in all (such as
              30 or 2.5), connecting, redirects and body included.
       --max-filesize BYTES
              Give up an answer whose body is larger than BYTES (a K, M or
              G after the number counts in KiB, MiB or GiB); nothing of it
              is kept.

   The request
       -X, --request METHOD
              GET (the default), HEAD, POST, PUT, OPTIONS or TRACE. PUT,
              OPTIONS and TRACE need HTTP/1.1.
       -I, --head
              Send HEAD and write the answer's head.
       -d, --data TEXT, -d @FILE, -d @-
              Send TEXT, the contents of FILE, or standard input as the
              request body, as it is, with the type
              application/x-www-form-urlencoded unless -H gives another.
              Without -X the method is POST; -X PUT sends it with PUT.
       -H, --header "Name: value"
              Add a header field; a field the client sends by itself (such
              as Accept or User-Agent) takes this value instead. "Name:"
              with no value leaves that field out.
       -b, --cookie-jar FILE
              Load the cookies in FILE before the first request and save
              the cookies held at the end back to it, in the classic
              tab-separated cookie file format (domain, subdomains flag,
              path, secure flag, expiry in seconds since 1970 with 0 for a
              session cookie, name, value; "#HttpOnly_" before the domain
              marks an HttpOnly cookie). A missing FILE is created.

   Secure connections
       https URLs are fetched over TLS 1.2 or later. The server's
       certificate chain is checked against the system's trust store and
       its name against the URL's host, unless told otherwise:
       --cacert FILE
              Trust the certificate authorities in FILE (PEM) instead of
              the system's.
       --capath DIR
              Trust the certificate authorities in the hashed directory DIR
              instead of the system's.
       -k, --insecure
              Do not check the server's certificate at all. Anyone between
              you and the server can then read and change everything; a
              warning says so on standard error.
       --cert FILE
              Present the client certificate in FILE (PEM) when the server
              asks for one.
       --key FILE
              The private key of --cert (PEM); without it the key is read
              from the --cert file.

   Messages
       -v, --verbose
              Show the status events and both heads of every exchange on
              standard error ("*" status, ">" sent, "<" received).
              Credentials are masked: the values of Authorization and
              Proxy-Authorization, and the password of a URL.
       -#, --progress
              Draw a progress bar on standard error: percent, bytes, rate
              and time left when the length is known, bytes and rate when it
              is not. Without this option the bar is drawn only when
              standard error is a terminal, the body does not go to that
              terminal, and -v is not given.
       -s, --silent
              Draw no progress bar. Error messages are still printed.
       -f, --fail
              Exit with status 22 on a status error and write nothing of
              the answer. Without -f the body is not written either; only
              -i still writes the head of the error answer.
       -h, --help
              Show this page.
       --version
              Show the version.

       Short options may be grouped (-sL) and take their value attached
       (-ofile) or as the next argument; long options take it after "=" or
       as the next argument. "--" ends the options.

EXIT STATUS
       0      Success.
       1      Any other failure (for example the socket library did not
              load).
       2      Usage: a wrong or contradictory command line, a URL of another
              scheme, a request that cannot be sent as given.
       3      A local file: the output, the -d file or the cookie jar could
              not be read or written.
       5      The host name could not be resolved.
       6      The connection failed: refused, unreachable, reset or closed
              while sending.
       7      A proxy refused: an HTTP proxy's 407, or a SOCKS server's
              refusal or failed login.
       8      A time-out: connecting or waiting for data took too long, or
              the URL took longer than -m allows.
       9      A broken answer: bad message framing (a body cut short, a bad
              chunk, a head too large), a connection closed before the
              answer was complete, a body larger than --max-filesize, or
              with --compressed a body whose compressed data is corrupt or
              would decode to more than 1000 times its size.
       10     A secure connection failed: the TLS handshake broke off, or
              the server's certificate was refused (untrusted, expired, for
              another name); the message gives the reason.
       22     The server answered with an error status (4xx, 5xx), the
              credentials were refused (401), or a redirect was not followed
              or went on longer than the limit.

EXAMPLES
       pixget -o photo.jpg http://127.0.0.1:18080/sample.jpg
       pixget -L -O http://example.org/pictures/latest.jpg
       pixget -u user:secret -i http://intranet.example/private/report.txt
       pixget -x proxy.example:3128 -U me:pw http://example.org/
       pixget --socks5 127.0.0.1:1080 --socks-user me:pw http://example.org/
       pixget -b cookies.txt http://example.org/login http://example.org/home
       pixget -d @form.txt -H "Content-Type: text/plain" http://example.org/in
)";
}

// The manual page of pixget, printed by --help. Every option of the
// command line has its entry here; the options keep curl's meanings.
#include "tools/PixgetOptions.h"

// Returns one string literal that lives as long as the program, so the caller must not free it.
// The page ends with its own line break, and main writes it with fputs, which adds none and gives
// "%" no meaning. Passed to printf as a format, entries such as "%{http_code}" would be read as
// conversions. Exit statuses and defaults are typed in as plain text, not taken from TPixgetExit
// or any constant, so a changed value has to be changed here by hand as well.
const char* PixgetHelpText() {
  // A raw string keeps every blank, line break and backslash as typed: "\n" in the text of -w is
  // shown as two characters, and indenting these lines with the code would shift the printed page.
  // The page starts right behind the opening parenthesis, so that no empty line comes first. A
  // closing parenthesis directly followed by a double quote ends the literal, so the text must not
  // contain that pair unless a delimiter is added at both ends.
  return R"(PIXGET(1)                        User Commands                        PIXGET(1)

NAME
       pixget - fetch URLs over HTTP with the Pixfetch network library

SYNOPSIS
       pixget [options] URL...

DESCRIPTION
       pixget fetches each URL with the options and meanings users of curl
       know. The URLs are fetched one after another by one HTTP client, so a
       server that keeps the connection open serves them all over one
       connection; with -Z several run at once. A URL without a scheme is an
       http URL; "file[1-10].txt", "{a,b}" and "[a-z]" in a URL stand for
       every URL they expand to (-g turns this off).

       A body goes to standard output unless -o or -O give it a file; the
       n-th -o or -O is the n-th URL's. A file is written under a temporary
       name beside its final one and renamed when its transfer is complete,
       so a failed or interrupted download never leaves a half-written file
       (Ctrl-C and SIGTERM remove every temporary file). An answer with an
       error status is written like any other unless -f is given.

       A failed transfer prints "pixget: (N) " and what failed on standard
       error; the other URLs are still fetched (unless --fail-early), and the
       exit status is that of the last transfer, or with -Z that of the first
       URL in the command line's order that failed (see EXIT STATUS).

OPTIONS
   Output
       -o, --output FILE
              Write the next URL's body to FILE ("-": standard output). "#1",
              "#2", ... stand for the values of the URL's globs.
       -O, --remote-name
              Write the next URL's body to a file named after its document
              (the part after the last "/").
       --remote-name-all
              -O for every URL that has no output option.
       --create-dirs
              Create the folders an output file's name needs.
       -i, --include
              Write the answer's head before its body.
       -I, --head
              Send HEAD and write the answer's head.
       -C, --continue-at OFFSET|-
              Resume at OFFSET bytes ("-": at the size of the output file),
              appending to the file. An answer that does not continue there
              fails with 33; a complete file (416) is success.
       -r, --range RANGE
              Ask for bytes RANGE only ("0-499", "500-", "-500", "0-1,5-9").
       -w, --write-out FORMAT
              After each transfer write FORMAT ("@FILE": read it from FILE)
              with %{http_code}, %{response_code}, %{size_download},
              %{size_upload}, %{size_header}, %{time_total}, %{time_connect},
              %{time_starttransfer}, %{speed_download}, %{url}, %{url_effective},
              %{num_redirects}, %{num_connects}, %{num_headers},
              %{content_type}, %{redirect_url}, %{method}, %{http_version},
              %{filename_effective}, %{exitcode}, %{errormsg}, %{urlnum},
              %{json}, %header{NAME}; %{stdout} and %{stderr} switch where
              it goes, %{onerror} ends it unless the transfer failed; \n, \r,
              \t and %% as in curl.

   Redirects and credentials
       -L, --location
              Follow redirects.
       --max-redirs N
              Follow at most N redirects (default 50, -1: no limit).
       -u, --user USER[:PASSWORD]
              Credentials for the server, sent with the first request as
              Basic credentials, and only to the URL's origin. Without
              ":PASSWORD" the password is asked for on the terminal.
       --basic
              Basic credentials (the default).
       --digest, --anyauth
              Digest, or whatever the server asks for: the credentials wait
              for the server's challenge.
       -n, --netrc, --netrc-optional
              Take the credentials of the URL's host from ~/.netrc.
       --netrc-file FILE
              The same from FILE.

   Proxies
       -x, --proxy [SCHEME://][USER:PASSWORD@]HOST[:PORT]
              Use this proxy: http:// (the default), socks4://, socks4a://,
              socks5:// or socks5h://; port 1080 when none is given. "" turns
              every proxy off, the environment's too.
       -U, --proxy-user USER[:PASSWORD]
              Credentials for the proxy (Basic for an HTTP proxy, the login
              of a SOCKS 5 server, the user of a SOCKS 4 server).
       --proxy-basic, --proxy-digest, --proxy-anyauth
              Basic with the first request (the default), Digest, or
              whatever the proxy asks for; the last of them holds.
       --noproxy LIST
              Reach the hosts of LIST directly (read as no_proxy is).
       --socks4 HOST[:PORT], --socks4a HOST[:PORT], --socks5 HOST[:PORT],
       --socks5-hostname HOST[:PORT]
              Use this SOCKS server, as -x socks4://, socks4a://, socks5://
              or socks5h:// does.
       --socks-user USER:PASSWORD
              The same as -U for the SOCKS server.

       Without -x the environment names the proxy as it does for curl:
       http_proxy (lower case only), https_proxy or HTTPS_PROXY, then
       all_proxy or ALL_PROXY; no_proxy (or NO_PROXY) lists hosts reached
       directly: names (which also cover their subdomains; a leading "." is
       optional), IP addresses, networks ("10.0.0.0/8") or "*" for all.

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
              Speak HTTP/1.0.
       --http1.1
              Speak HTTP/1.1 (the default).
       --compressed
              Ask for a compressed body (gzip, deflate, br or zstd) and
              write it uncompressed; a body in a coding pixget does not
              decode is written as sent, with a warning.
       --connect-timeout SECONDS
              Give up a connection not made within SECONDS (such as 2.5).
       --read-timeout SECONDS
              Give up when the server sends nothing for SECONDS (pixget's
              own).
       -m, --max-time SECONDS
              Give up a transfer that takes longer than SECONDS in all.
       --max-filesize BYTES
              Give up an answer whose body is larger than BYTES (K, M and G
              count in KiB, MiB, GiB).
       --limit-rate BYTES
              Receive at most BYTES a second (K, M, G as above).
       -Y, --speed-limit BYTES, -y, --speed-time SECONDS
              Give up a transfer slower than BYTES a second for SECONDS
              (default 30).
       --retry N
              Try a transfer that failed for a passing reason (a time-out,
              408, 429, 500, 502, 503, 504) N more times, waiting one second
              and then twice as long each time, or as Retry-After says.
       --retry-delay SECONDS
              Wait SECONDS between tries instead.
       --retry-max-time SECONDS
              Make no new try after SECONDS.
       --retry-connrefused
              Count a refused connection as a passing reason too.
       -Z, --parallel
              Run the transfers at once, each on a client of its own; a
              client takes the next transfer to the origin it served last, so
              its connection serves again. Bodies for standard output are
              written whole, in the order of the URLs.
       --parallel-max N
              At most N transfers at once (default 50, at most 300).
       -g, --globoff
              Take "[]{}" in URLs as they are.
       --fail-early
              Stop at the first transfer that fails.

   The request
       -X, --request METHOD
              The method word of the request (DELETE, PATCH, ...); everything
              else stays as the other options make it. -X HEAD still waits
              for a body: use -I.
       -G, --get
              Send the data of -d in the URL's query with GET.
       -d, --data DATA, --data-ascii DATA
              Send DATA with POST, as application/x-www-form-urlencoded
              unless -H says otherwise; "@FILE" reads it from FILE ("@-" from
              standard input) without its line ends. Several are joined with
              "&".
       --data-binary DATA
              As -d, but a file is sent as it is.
       --data-raw DATA
              As -d, with no special meaning for "@".
       --data-urlencode DATA
              "content", "=content", "name=content", "@file" or "name@file",
              the content URL-encoded.
       -F, --form NAME=CONTENT
              Send a multipart/form-data body: "name=text", "name=@FILE"
              (a file part; ";type=TYPE" and ";filename=NAME" may follow) or
              "name=<FILE" (a field with the file's contents). Files are read
              while they are sent.
       --form-string NAME=STRING
              A form field with STRING as it is.
       -H, --header "Name: value"
              Add a header field; a field the client sends by itself takes
              this value instead. "Name:" with no value leaves it out.
       -A, --user-agent TEXT
              The User-Agent field.
       -e, --referer URL
              The Referer field.
       -b, --cookie DATA|FILE
              With "=" in it, cookies to send as they are ("a=1; b=2");
              otherwise a cookie file to read (one that does not exist is no
              error), which turns the cookie engine on.
       -c, --cookie-jar FILE
              Write every cookie held at the end to FILE (and turn the cookie
              engine on), in the classic tab-separated cookie file format.

   Secure connections
       https URLs are fetched over TLS 1.2 or later; the server's chain is
       checked against the system's trust store and its name against the
       URL's host, unless told otherwise:
       --cacert FILE
              Trust the certificate authorities in FILE (PEM).
       --capath DIR
              Trust the certificate authorities in the hashed folder DIR.
       -k, --insecure
              Do not check the server's certificate (a warning says so).
       -E, --cert FILE
              Present the client certificate in FILE (PEM).
       --key FILE
              The private key of --cert (default: in the --cert file).

   Messages and the command line
       -v, --verbose
              Show the status events and both heads of every exchange on
              standard error, credentials masked.
       -#, --progress-bar
              Draw a progress bar on standard error (by default only when
              standard error is a terminal and the body does not go to it).
       -s, --silent
              No progress bar and no error messages.
       -S, --show-error
              With -s, show the error messages all the same.
       -f, --fail
              Exit with 22 on an error status (400 and over) and write
              nothing of its answer.
       --fail-with-body
              As -f, but write the answer.
       -K, --config FILE
              Read options from FILE ("-": standard input): one a line, its
              long name with or without "--", its value after blanks, "=" or
              ":", in double quotes when it holds blanks; "url = URL" names a
              URL; "#" starts a comment.
       --url URL
              A URL, whatever it starts with.
       -h, --help
              Show this page.
       -V, --version
              Show the version.

       Short options may be grouped (-sL) and take their value attached
       (-ofile) or as the next argument; long options take it after "=" or
       as the next argument. "--" ends the options.

EXIT STATUS
       The numbers are curl's for the same failures.
       0      Success.
       1      Unsupported protocol: a URL or redirect of another scheme than
              http or https; also any failure not named here.
       2      The command line could not be carried out, or the socket
              library did not load.
       3      The URL is malformed.
       5      The proxy's host name could not be resolved.
       6      The host name could not be resolved.
       7      The connection failed: refused or unreachable.
       8      A weird server reply: not HTTP as it should be.
       18     The body was cut short.
       22     An error status (400 and over), with -f.
       23     An output file or standard output could not be written.
       26     A file to send (-F, -d @FILE, -K) could not be read.
       28     A time-out, or slower than --speed-limit.
       33     The server did not resume where -C asked.
       35     The TLS handshake failed.
       47     More redirects than --max-redirs.
       52     The server closed without answering.
       55     Sending failed.
       56     Receiving failed: a reset, a broken chunk, a proxy that
              refused the CONNECT tunnel.
       58     The client certificate or key could not be used.
       60     The server's certificate was refused.
       61     The body's encoding could not be decoded (--compressed).
       63     The body is larger than --max-filesize.
       77     The trusted certificates could not be loaded.
       97     A SOCKS server refused.
       130    Interrupted by Ctrl-C (SIGINT).
       143    Ended by SIGTERM.

ENVIRONMENT
       http_proxy, https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, no_proxy,
       NO_PROXY (see Proxies).

EXAMPLES
       pixget -o photo.jpg http://127.0.0.1:18080/sample.jpg
       pixget -L -O http://example.org/pictures/latest.jpg
       pixget -fsS -u user:secret http://intranet.example/private/report.txt
       pixget -C - -o big.iso http://example.org/big.iso
       pixget -Z --remote-name-all "http://example.org/pics/p[001-100].jpg"
       pixget -F "photo=@me.jpg;type=image/jpeg" http://example.org/upload
       pixget -w "%{http_code} %{time_total}\n" -o /dev/null http://example.org/
       pixget -b "session=1" -c jar.txt http://example.org/login
)";
}

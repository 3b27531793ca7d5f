#!/usr/bin/env bash
# The installed package, as a user of the library meets it: installs this
# build to a temporary prefix, checks that the installed pixget and a
# program built against the package (with find_package and with pkg-config)
# fetch a picture from the picture server and load the installed socket
# library, not the build tree's, and that a build without tests configures.
#   install_test.sh SOURCE_DIR BUILD_DIR PICTURE_SERVER
set -euo pipefail
src=$1 build=$2 server=$3

work=$(mktemp -d /tmp/pixfetch-install-XXXXXX)
server_pid= tls_pid=
cleanup() {
  for pid in $server_pid $tls_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }
# Runs a step with its output in a log that is shown only when it fails.
step() {
  local name=$1; shift
  if ! "$@" >"$work/$name.log" 2>&1; then
    cat "$work/$name.log" >&2
    fail "step '$name' failed: $*"
  fi
}

prefix=$work/prefix
step install cmake --install "$build" --prefix "$prefix"
config=$(find "$prefix" -name PixfetchConfig.cmake -print -quit)
[[ -n $config ]] || fail "no PixfetchConfig.cmake under $prefix"
libdir=$(cd "$(dirname "$config")/../.." && pwd)
for f in "$libdir/libpixfetch.a" "$libdir/libpixws2.so" "$libdir/pkgconfig/pixfetch.pc" "$prefix/bin/pixget" \
         "$prefix/include/pixfetch/http/IdHTTP.h" "$prefix/include/pixfetch/stack/shim/pixws2.h" \
         "$prefix/share/man/man1/pixget.1" "$prefix/share/bash-completion/completions/pixget"; do
  [[ -e $f ]] || fail "not installed: ${f#$prefix/}"
done
if find "$prefix/include" -path '*/tests/*' | grep -q .; then fail "test headers were installed"; fi

# The picture the server offers, and the server on a free port. The wait
# for it is only an upper bound (30 s, as the other tests that start the
# server allow a loaded machine); it ends as soon as the server listens.
step sample "$server" --write "$work/expected.jpg"
"$server" --port 0 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q '^serving ' "$work/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
url=$(sed -n 's/^serving //p' "$work/server.log")
[[ -n $url ]] || { cat "$work/server.log" >&2; fail "the picture server did not start"; }

# Runs a fetching program with the loader telling which files it opens, and
# checks the picture and that the socket library came from the prefix.
check_fetch() {
  local name=$1 out=$2; shift 2
  if ! env -u PIXFETCH_WS2_LIBRARY LD_DEBUG=libs "$@" >"$work/$name.log" 2>&1; then
    grep -v '^ *[0-9]*:' "$work/$name.log" >&2 || true
    fail "$name failed: $*"
  fi
  cmp -s "$out" "$work/expected.jpg" || fail "$name: the file differs from the picture"
  local loaded
  loaded=$(sed -n 's/.*calling init: \(.*libpixws2\.so\)$/\1/p' "$work/$name.log" | head -n 1)
  [[ -n $loaded ]] || fail "$name: the socket library was not loaded"
  [[ $(readlink -f "$loaded") == "$(readlink -f "$libdir")"/* ]] || fail "$name loaded $loaded, not the installed library"
}

check_fetch pixget "$work/pixget.jpg" "$prefix/bin/pixget" -s -o "$work/pixget.jpg" "$url"

step example-configure cmake -S "$src/examples" -B "$work/example" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix"
step example-build cmake --build "$work/example" -j 2
check_fetch example "$work/example.jpg" "$work/example/fetch_to_file" "$url" "$work/example.jpg"
grep -q '^receiving [1-9]' "$work/example.log" || fail "the example reported no work begin"
grep -q '^done$' "$work/example.log" || fail "the example reported no work end"

export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs pixfetch) || fail "pkg-config does not know pixfetch"
# shellcheck disable=SC2086
step pkgconfig-build c++ -std=c++20 -o "$work/fetch_pc" "$src/examples/fetch_to_file.cpp" $flags
check_fetch pkgconfig "$work/pc.jpg" "$work/fetch_pc" "$url" "$work/pc.jpg"

# An error status leaves no file behind.
missing=${url%/*}/no-such-picture.jpg
if "$work/example/fetch_to_file" "$missing" "$work/missing.jpg" >"$work/missing.log" 2>&1; then
  fail "the example succeeded on $missing"
fi
grep -q '404' "$work/missing.log" || { cat "$work/missing.log" >&2; fail "the example did not report the 404"; }
[[ ! -e $work/missing.jpg && ! -e $work/missing.jpg.part ]] || fail "the example left a file behind after a 404"

# An https URL goes through the secure handler: a TLS server with a
# certificate for localhost, trusted through SSL_CERT_FILE, serves the
# picture from its folder.
if command -v openssl >/dev/null; then
  mkdir -p "$work/tls"
  step tls-cert openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost -keyout "$work/tls/key.pem" -out "$work/tls/cert.pem"
  cp "$work/expected.jpg" "$work/tls/picture.jpg"
  tls_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  (cd "$work/tls" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$tls_port" \
      -cert cert.pem -key key.pem >"$work/tls/server.log" 2>&1) &
  tls_pid=$!
  for _ in $(seq 1 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break
    sleep 0.05
  done
  SSL_CERT_FILE=$work/tls/cert.pem check_fetch example-https "$work/https.jpg" "$work/example/fetch_to_file" \
    "https://localhost:$tls_port/picture.jpg" "$work/https.jpg"
  kill "$tls_pid" 2>/dev/null || true
  wait "$tls_pid" 2>/dev/null || true
  tls_pid=
fi

# The license goes with the package.
cmp -s "$prefix/share/doc/pixfetch/LICENSE" "$src/LICENSE" || fail "LICENSE was not installed in share/doc/pixfetch"

# Without tests, the tree configures.
step no-tests cmake -S "$src" -B "$work/no-tests" -DPIXFETCH_BUILD_TESTS=OFF
echo "install test: package installed, example built and run (http, https, a 404 leaving no file), build without tests configured"

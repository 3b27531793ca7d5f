#!/usr/bin/env bash
# The https benchmark case: a large download from Debian's nginx over TLS on
# loopback, by bench_https_download (this library) and by bench_https_curl
# (libcurl), with the same protocol and cipher, several runs each,
# alternating. Prints one table row per client and the ratio of the medians
# (ours / libcurl, in time; below 1 is faster).
#
#   bench/https.sh [BUILD_DIR] [SIZE]      (default build/plain, 1G)
#
# Sourced, it defines bench_https BUILD_DIR SIZE for a bench runner.
set -euo pipefail

bench_https() (
  local build=$1 size=${2:-1G} runs=${BENCH_RUNS:-5}
  local ours=$build/bench/bench_https_download curl=$build/bench/bench_https_curl
  for exe in "$ours" "$curl"; do
    [[ -x $exe ]] || { echo "missing $exe (build the bench targets)" >&2; return 1; }
  done
  local dir
  dir=$(mktemp -d /tmp/pixfetch-bench-https-XXXXXX)
  chmod 755 "$dir"
  # The function runs in a subshell, so this runs however it ends.
  # shellcheck disable=SC2064
  trap "kill \$(cat '$dir/nginx.pid' 2>/dev/null) 2>/dev/null; rm -rf '$dir'" EXIT

  # A certificate authority and a server certificate for localhost.
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 2 \
    -subj '/CN=Bench CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -subj '/CN=localhost' \
    -addext subjectAltName=DNS:localhost -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial 1 -days 2 \
    -sha256 -copy_extensions copy -out "$dir/server.pem" 2>/dev/null

  mkdir -p "$dir/www" "$dir/tmp"
  truncate -s "$size" "$dir/www/big.bin"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat > "$dir/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 16; }
http {
  access_log off;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $dir/server.pem;
    ssl_certificate_key $dir/server.key;
    ssl_protocols TLSv1.3;
    ssl_conf_command Ciphersuites TLS_AES_256_GCM_SHA384;
    root $dir/www;
  }
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf"
  for _ in $(seq 100); do [[ -s $dir/nginx.pid ]] && break; sleep 0.05; done
  local url="https://localhost:$port/big.bin"

  # Warm the page cache, then alternate the clients.
  "$curl" "$url" "$dir/ca.pem" > /dev/null
  : > "$dir/ours" ; : > "$dir/curl"
  for _ in $(seq "$runs"); do
    "$ours" "$url" "$dir/ca.pem" >> "$dir/ours"
    "$curl" "$url" "$dir/ca.pem" >> "$dir/curl"
  done
  # Median of the seconds column and the largest peak.
  summary() { sort -k2 -n "$1" | awk '{ s[NR]=$2; m[NR]=$3; if ($4>p) p=$4; b=$1 }
    END { i=int((NR+1)/2); printf "%d %.3f %.1f %d\n", b, s[i], m[i], p }'; }
  local o c
  o=$(summary "$dir/ours"); c=$(summary "$dir/curl")
  printf '%-28s %-10s %12s %10s %10s %12s\n' case client bytes seconds MiB/s peak-KiB
  read -r ob os om op <<< "$o"; read -r cb cs cm cp <<< "$c"
  printf '%-28s %-10s %12s %10s %10s %12s\n' "https $size TLS1.3 AES256GCM" pixfetch "$ob" "$os" "$om" "$op"
  printf '%-28s %-10s %12s %10s %10s %12s\n' "https $size TLS1.3 AES256GCM" libcurl "$cb" "$cs" "$cm" "$cp"
  awk -v a="$os" -v b="$cs" 'BEGIN { printf "time ratio pixfetch/libcurl: %.3f\n", a / b }'
)

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  cd "$(dirname "$0")/.."
  bench_https "${1:-build/plain}" "${2:-1G}"
fi

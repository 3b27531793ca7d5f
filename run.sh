#!/usr/bin/env bash
# Installs what is missing, builds, serves the sample picture on 127.0.0.1
# with the project's own picture server, and starts the viewer. The server
# stops when the viewer closes. Press Button1 to fetch and show the picture.
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
build=$root/build/plain

if [[ -z "${DISPLAY:-}" ]]; then
  echo "run.sh: no display. The viewer is a desktop window and needs an X display." >&2
  echo "        Run this from a desktop session (or over ssh -X), or set DISPLAY." >&2
  exit 1
fi

scripts/install-deps.sh scripts/packages.txt
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target pixfetch-viewer pixfetch-picture-server

server_log=$(mktemp)
"$build/tools/pixfetch-picture-server" >"$server_log" 2>&1 &
server_pid=$!
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_log"
}
trap stop_server EXIT

# Wait until the server listens (it prints one "serving ..." line).
for _ in $(seq 1 100); do
  grep -q '^serving ' "$server_log" && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run.sh: the picture server did not start:" >&2
    cat "$server_log" >&2
    exit 1
  fi
  sleep 0.05
done
grep '^serving ' "$server_log" || { echo "run.sh: the picture server did not answer in time" >&2; exit 1; }

echo "Starting the viewer; press Button1 to fetch the picture. Close the window to stop."
"$build/app/pixfetch-viewer"

#!/usr/bin/env bash
# Installs the Debian packages listed in the given files that are missing.
set -euo pipefail
missing=()
for list in "$@"; do
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < "$list"
done
if ((${#missing[@]} == 0)); then
  exit 0
fi
echo "Installing missing packages: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null; then
  SUDO=(sudo)
else
  echo "error: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Several of the packages are servers (nginx, apache2, lighttpd, tinyproxy,
# dante) that the tests start themselves on free ports. Installed as system
# services they would all reach for the same well-known ports, and one that
# cannot start fails its package's installation. Unless the machine already
# says so, the installation is told not to start any service.
policy=/usr/sbin/policy-rc.d
made_policy=
if [[ ! -e $policy ]]; then
  printf '#!/bin/sh\n# Written by pixfetch install-deps.sh while it installs.\nexit 101\n' | "${SUDO[@]}" tee "$policy" >/dev/null
  "${SUDO[@]}" chmod 755 "$policy"
  made_policy=1
fi
remove_policy() { if [[ -n $made_policy ]]; then "${SUDO[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

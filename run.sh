#!/usr/bin/env bash
# Installs what is missing and builds the project.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh scripts/packages.txt
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/plain -j "$(nproc)"

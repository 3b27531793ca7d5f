#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first a plain build,
# then one under AddressSanitizer and UndefinedBehaviorSanitizer, then each
# fuzz target for a short bounded time from a fixed seed, so a run can be
# repeated (when clang with libFuzzer is there).
#   ./test.sh              all three passes
#   ./test.sh --plain      plain pass only
#   ./test.sh --sanitize   sanitized pass only
#   ./test.sh --fuzz       fuzz runs only (scripts/fuzz.sh)
#   extra arguments after -- go to ctest (e.g. ./test.sh --plain -- -L text)
# PIXFETCH_JOBS limits the parallel build and test jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)

passes=(plain sanitize fuzz)
ctest_args=()
while (($#)); do
  case "$1" in
    --plain) passes=(plain) ;;
    --sanitize) passes=(sanitize) ;;
    --fuzz) passes=(fuzz) ;;
    --) shift; ctest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done

scripts/install-deps.sh scripts/packages.txt
jobs=${PIXFETCH_JOBS:-$(nproc)}

run_pass() {
  local name=$1 dir=$root/build/$1
  shift
  echo "=== $name build ==="
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
  cmake --build "$dir" -j "$jobs"
  echo "=== $name tests ==="
  local runner=()
  if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
    runner=(xvfb-run -a -s "-screen 0 1024x768x24")
  fi
  (cd "$dir" && "${runner[@]}" ctest --output-on-failure -j "$jobs" "${ctest_args[@]}")
}

for pass in "${passes[@]}"; do
  case "$pass" in
    plain) run_pass plain ;;
    sanitize)
      export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
      export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      run_pass sanitize -DPIXFETCH_SANITIZE=ON ;;
    fuzz) PIXFETCH_JOBS=$jobs scripts/fuzz.sh --seconds 20 --seed 1 ;;
  esac
done
echo "=== all passes green ==="

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz and runs each one for
# a bounded time, starting from its committed corpus. New inputs go to
# build/fuzz/corpus/<target>, findings to build/fuzz/findings/; the committed
# corpora are only read. Without clang and libFuzzer the runs are skipped
# (the plain and sanitized test passes still replay the committed corpora).
#   scripts/fuzz.sh                       every target for 20 s
#   scripts/fuzz.sh --seconds 300         every target for 5 minutes
#   scripts/fuzz.sh --seconds 300 cookie_fuzz jpeg_fuzz
#   scripts/fuzz.sh --seed 1              the same sequence of inputs every run
#                                         (a random one by default)
# PIXFETCH_JOBS limits the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=$root/build/fuzz

seconds=20
seed=0
targets=()
while (($#)); do
  case "$1" in
    --seconds) seconds=${2:?"--seconds needs a number"}; shift ;;
    --seed) seed=${2:?"--seed needs a number"}; shift ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

if ! command -v clang++ >/dev/null ||
   ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
     clang++ -fsanitize=fuzzer -x c++ - -o /dev/null 2>/dev/null; then
  echo "fuzz: clang++ with libFuzzer not found; skipping the timed fuzz runs" \
       "(the committed corpora are replayed by the test passes)"
  exit 0
fi

echo "=== fuzz build ==="
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPIXFETCH_FUZZ=ON -DPIXFETCH_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "${PIXFETCH_JOBS:-$(nproc)}" --target pixfetch_fuzzers pixws2

echo "=== fuzz runs (${seconds} s each) ==="
mkdir -p "$dir/findings"
failed=()
while read -r name program corpus dict; do
  [[ -z "$name" ]] && continue
  if ((${#targets[@]})) && [[ " ${targets[*]} " != *" $name "* ]]; then continue; fi
  work=$dir/corpus/$name
  log=$dir/$name.log
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
        -artifact_prefix="$dir/findings/$name-")
  [[ -n "$dict" ]] && args+=(-dict="$dict")
  if "$program" "${args[@]}" "$work" "$corpus" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "$name: ${execs:-?} inputs, ${cov:-cov: ?}, no finding"
  else
    echo "$name: FINDING (see $log and $dir/findings/)"
    tail -n 40 "$log"
    failed+=("$name")
  fi
done <"$dir/fuzzers.txt"

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi

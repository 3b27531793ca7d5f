#!/usr/bin/env bash
# Line coverage of the network floors reached by every committed fuzz corpus
# together: builds the corpus replay programs with clang's source-based
# coverage in build/coverage, replays each corpus once, merges the profiles
# and prints the line coverage of connection/, stack/ (with its socket
# library) and proxy/, per folder and per file.
#   scripts/fuzz_coverage.sh                        the three folders
#   scripts/fuzz_coverage.sh http text              other folders
#   scripts/fuzz_coverage.sh --skip socket_call_fuzz  without one target's corpus
# PIXFETCH_JOBS limits the build's parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=$root/build/coverage
folders=()
skipped=()
while (($#)); do
  case "$1" in
    --skip) skipped+=("${2:?"--skip needs a fuzz target's name"}_replay"); shift ;;
    -*) echo "unknown argument: $1" >&2; exit 2 ;;
    *) folders+=("$1") ;;
  esac
  shift
done
((${#folders[@]})) || folders=(connection stack proxy)

for tool in clang++ llvm-profdata llvm-cov; do
  command -v "$tool" >/dev/null || { echo "fuzz_coverage: $tool not found (Debian: clang, llvm)" >&2; exit 1; }
done

flags="-fprofile-instr-generate -fcoverage-mapping"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DPIXFETCH_BUILD_GUI=OFF \
  -DPIXFETCH_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
replays=$(cmake --build "$dir" --target help | sed -n 's/^\.\.\. \([a-z0-9_]*_fuzz_replay\)$/\1/p')
for skip in "${skipped[@]}"; do replays=$(echo "$replays" | grep -vx "$skip"); done
cmake --build "$dir" -j "${PIXFETCH_JOBS:-$(nproc)}" --target pixws2 $replays >/dev/null

profiles=$dir/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
objects=()
for replay in $replays; do
  program=$(find "$dir" -type f -name "$replay" -perm -u+x | head -1)
  LLVM_PROFILE_FILE="$profiles/$replay-%p.profraw" "$program" >/dev/null
  # The first program is llvm-cov's positional object, every other one an
  # -object of its own.
  if ((${#objects[@]})); then objects+=(-object "$program"); else objects=("$program"); fi
done
library=$(find "$dir/stack" -name 'libpixws2.so' | head -1)
objects+=(-object "$library")
# The folders' own objects as well: a source that no replay links counts
# with all its lines missed instead of not at all.
for folder in "${folders[@]}"; do
  while IFS= read -r object; do objects+=(-object "$object"); done < <(find "$dir/$folder" -path '*/tests' -prune -o -path '*_obj.dir/*.o' -print | sort)
done
llvm-profdata merge -sparse "$profiles"/*.profraw -o "$dir/fuzz.profdata"

sources=()
for folder in "${folders[@]}"; do
  while IFS= read -r file; do sources+=("$file"); done < <(find "$root/$folder" -path '*/tests' -prune -o -name '*.cpp' -print | sort)
done
report=$(llvm-cov report -instr-profile="$dir/fuzz.profdata" "${objects[@]}" "${sources[@]}")
echo "corpora: $(echo $replays)"
echo
echo "| file | lines | missed | line coverage |"
echo "|---|---:|---:|---:|"
# llvm-cov's columns: name, regions, missed, cover, functions, missed,
# executed, lines, missed, cover, branches...
echo "$report" | awk -v root="$root/" '
  $1 ~ /\.cpp$/ {
    name = $1; sub(root, "", name)
    split(name, parts, "/"); folder = parts[1]
    lines[folder] += $8; missed[folder] += $9
    printf "| %s | %d | %d | %s |\n", name, $8, $9, $10
  }
  END {
    for (f in lines)
      printf "| **%s/** | %d | %d | %.1f%% |\n", f, lines[f], missed[f], 100 * (lines[f] - missed[f]) / lines[f]
  }'

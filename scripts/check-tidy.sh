#!/usr/bin/env bash
# Fails when clang-tidy, with the checks of .clang-tidy, finds anything in the project's own C and
# C++ files (src, tests, bench, soak, fuzz, tools; their headers through the files that include
# them). It reads the compile commands of the build folder (BUILD_DIR, default build), which it
# configures and builds first when needed, since the tests include the files moc writes; the
# benchmarks' and the fuzz targets' commands come from a configure of their own, nothing built.
#   bash scripts/check-tidy.sh                          every file, one clang-tidy per core
#   bash scripts/check-tidy.sh src/base/prefstore.cpp   some files
#   TIDY_JOBS=2 bash scripts/check-tidy.sh              fewer at once
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD_DIR:-build}
jobs=${TIDY_JOBS:-$(nproc)}
tidy=$build/tidy

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build"

# The benchmarks and the fuzz targets are built by other commands (make bench, make fuzz); only
# their compile commands are wanted here, configured anew each time (a second or two) so that a new
# file is seen. The fuzz project needs clang as its compiler.
cmake -S . -B "$tidy/bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DOSTRELIN_BUILD_BENCH=ON -DOSTRELIN_BUILD_TESTS=OFF >/dev/null
CC=clang CXX=clang++ cmake -S fuzz -B "$tidy/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# "<database folder> <file>" for every project file of each database; a folder that gives none
# fails the check, so that no part of the tree goes unchecked unseen.
files_of() { # database folder, folders of the tree whose files it gives
  local db=$1
  shift
  if ! grep -q -E "\"file\": \"$root/($(IFS='|'; echo "$*"))/" "$db/compile_commands.json" 2>/dev/null; then
    echo "check-tidy: $db/compile_commands.json has no file of $*" >&2
    return 1
  fi
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$db/compile_commands.json" | sort -u |
    while IFS= read -r file; do
      file=${file#"$root"/}
      for folder in "$@"; do
        if [[ $file == "$folder"/* ]]; then printf "%s %s\n" "$db" "$file"; fi
      done
    done
}
{
  files_of "$build" src tests soak tools
  files_of "$tidy/bench" bench
  files_of "$tidy/fuzz" fuzz
} >"$build/tidy-files"

if [ $# -gt 0 ]; then
  awk 'NR == FNR { want[$0]; next } $2 in want' <(printf '%s\n' "$@") "$build/tidy-files" \
    >"$build/tidy-files.some"
  mv "$build/tidy-files.some" "$build/tidy-files"
  [ -s "$build/tidy-files" ] || { echo "check-tidy: none of these files has a compile command: $*" >&2; exit 1; }
fi

# One clang-tidy per file, each writing its findings to a file of its own so that they are not
# interleaved; a header's finding, met through every file that includes it, is printed once.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
header_filter="^$root/(src|tests|bench|soak|fuzz|tools)/"
status=0
xargs -P "$jobs" -L 1 sh -c '
  out=$0 filter=$1 db=$2 file=$3
  clang-tidy-14 --quiet -p "$db" --header-filter="$filter" "$file" \
    >"$out/$(printf %s "$file" | tr / _).log" 2>&1 || exit 1' "$out" "$header_filter" \
  <"$build/tidy-files" || status=$?

count=$(wc -l <"$build/tidy-files")
if [ "$status" -ne 0 ]; then
  found=$(cat "$out"/*.log | grep -E ': (warning|error): ' | sort -u | wc -l)
  if [ "$found" -gt 0 ]; then
    cat "$out"/*.log | grep -v -E '^[0-9]+ warnings? generated\.$' |
      awk '/: (warning|error): / { keep = !seen[$0]++ } keep' | sed "s|$root/||"
  else # clang-tidy itself failed: say what it said
    cat "$out"/*.log
  fi
  echo "check-tidy: $found finding(s) in the $count files checked (.clang-tidy says which checks)" >&2
  exit 1
fi
echo "check-tidy: clang-tidy finds nothing in the $count files checked"

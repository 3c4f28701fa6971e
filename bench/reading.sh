#!/usr/bin/env bash
# Reading benchmarks: the in-process figures of bench_reading, then the command-line tools against
# their peers on the same generated inputs:
#   ostrelin-textcat on 50 MB of Shift_JIS   vs  iconv -f CP932 -t UTF-8   (target: ratio <= 1.5)
#   line count of a 100 MB text (in-process) vs  wc -l on its UTF-8 bytes  (target: ratio <= 1)
#   ostrelin-rtfcat on a 20 MB RTF document  vs  unrtf --text              (target: ratio < 1)
# Each figure is the median of five runs.
#
# usage: bench/reading.sh BUILD_DIR
set -euo pipefail
shopt -s inherit_errexit

build=${1:?usage: bench/reading.sh BUILD_DIR}
mkdir -p "$build"
build=$(cd "$build" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
runs=5

run_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
need_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' && return
  echo "Installing $1 for the comparison"
  export DEBIAN_FRONTEND=noninteractive
  run_root apt-get install -y -qq --no-install-recommends "$1" >/dev/null 2>&1 ||
    { run_root apt-get update -qq && run_root apt-get install -y -qq --no-install-recommends "$1"; }
}
need_package unrtf
need_package libbenchmark-dev

if ! grep -qs bench_reading "$build/build.ninja" "$build/Makefile"; then
  cmake -S "$src" -B "$build" -DOSTRELIN_BUILD_BENCH=ON >/dev/null
fi
if ! log=$(cmake --build "$build" -j "${JOBS:-1}" --target ostrelin-textcat ostrelin-rtfcat bench_reading 2>&1); then
  echo "$log" >&2
  exit 1
fi

tool() { find "$build" -type f -name "$1" -perm -u+x | head -n 1; }
textcat=$(tool ostrelin-textcat)
rtfcat=$(tool ostrelin-rtfcat)
bench=$(tool bench_reading)

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$bench" --write-data "$data"

# Median wall time in milliseconds of running "$@" $runs times, output discarded. Runs in the data
# folder because unrtf writes the document's pictures into the current directory.
median_ms() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    (cd "$data" && "$@" >/dev/null)
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.1f", $1 / 1000 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '  %-34s ours %9s ms   %-22s %9s ms   ratio %s\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$4")"; }

echo "== in-process (bench_reading)"
"$bench" | tee "$data/bench.out"
count_ours=$(awk '/count lines of 100 MB/ { print $7 }' "$data/bench.out")

echo
echo "== command line, median of $runs runs (ratio = ours / peer, lower is better)"
textcat_ms=$(median_ms "$textcat" sjis50.txt)
iconv_ms=$(median_ms iconv -f CP932 -t UTF-8 sjis50.txt)
row "decode 50 MB Shift_JIS (textcat)" "$textcat_ms" "iconv -f CP932" "$iconv_ms"

wc_ms=$(median_ms wc -l text100.txt)
row "count lines of 100 MB (in-process)" "$count_ours" "wc -l" "$wc_ms"

rtfcat_ms=$(median_ms "$rtfcat" doc20.rtf)
unrtf_ms=$(median_ms unrtf --text doc20.rtf)
row "read 20 MB RTF (rtfcat)" "$rtfcat_ms" "unrtf --text" "$unrtf_ms"

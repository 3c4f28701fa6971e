#!/usr/bin/env bash
# Reading benchmarks: the in-process figures of bench_reading, then the command-line tools against
# their peers on the same generated inputs:
#   ostrelin-textcat on 50 MB texts         vs  iconv -f <encoding> -t UTF-8
#     (Shift_JIS full of kanji, CP932 mixed lines with CRLF and LF, EUC-JP, UTF-8;
#      targets: time ratio <= 0.6, peak memory ratio <= 1.5)
#   line count of a 100 MB text (in-process) vs  wc -l on its UTF-8 bytes  (target: ratio <= 1)
#   ostrelin-rtfcat on a 20 MB RTF document  vs  unrtf --text              (target: ratio < 1)
# Each figure is the median of RUNS runs (5 by default), shown with their spread, and each ends in
# a RESULT line for bench/run.sh.
#
# usage: bench/reading.sh BUILD_DIR [RUNS]
set -euo pipefail
shopt -s inherit_errexit

build=${1:?usage: bench/reading.sh BUILD_DIR [RUNS]}
runs=${2:-5}
mkdir -p "$build"
build=$(cd "$build" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/lib.sh
. "$src/bench/lib.sh"
bench_need_packages unrtf libbenchmark-dev time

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

# Wall time in milliseconds of one run of "$@", output discarded. Runs in the data folder because
# unrtf writes the document's pictures into the current directory.
run_ms() {
  local start end
  start=$(bench_now_us)
  (cd "$data" && "$@" >/dev/null)
  end=$(bench_now_us)
  awk -v us=$((end - start)) 'BEGIN { printf "%.1f", us / 1000 }'
}

# Ours and the peer in turn, $runs times, so that both see the same load; prints both lists and
# the RESULT line. usage: compare WHAT TARGET PEER_LABEL -- OUR COMMAND -- PEER COMMAND
compare() {
  local what=$1 target=$2 peer=$3 ours_cmd=() peer_cmd=() ours=() theirs=()
  shift 4
  while [ "$1" != -- ]; do ours_cmd+=("$1"); shift; done
  shift
  peer_cmd=("$@")
  for _ in $(seq "$runs"); do
    ours+=("$(run_ms "${ours_cmd[@]}")")
    theirs+=("$(run_ms "${peer_cmd[@]}")")
  done
  printf '  %-38s ours (ms): %s\n  %-38s %s (ms): %s\n' "$what" "${ours[*]}" "" "$peer" "${theirs[*]}"
  bench_result "$what" ms "$target" "${ours[*]}" "$peer" "${theirs[*]}"
}

# Wall time in milliseconds and peak resident memory in MB of one run of "$@", output discarded.
run_ms_mb() {
  local start end kb
  start=$(bench_now_us)
  kb=$(cd "$data" && /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1)
  end=$(bench_now_us)
  awk -v us=$((end - start)) -v kb="$kb" 'BEGIN { printf "%.1f %.1f", us / 1000, kb / 1024 }'
}

# Like compare, with the peak memory of each run as a second RESULT line.
# usage: compare_mem WHAT PEER_LABEL -- OUR COMMAND -- PEER COMMAND
compare_mem() {
  local what=$1 peer=$2 ours_cmd=() peer_cmd=() ours_ms=() ours_mb=() theirs_ms=() theirs_mb=() m b
  shift 3
  while [ "$1" != -- ]; do ours_cmd+=("$1"); shift; done
  shift
  peer_cmd=("$@")
  for _ in $(seq "$runs"); do
    read -r m b <<<"$(run_ms_mb "${ours_cmd[@]}")"
    ours_ms+=("$m"); ours_mb+=("$b")
    read -r m b <<<"$(run_ms_mb "${peer_cmd[@]}")"
    theirs_ms+=("$m"); theirs_mb+=("$b")
  done
  printf '  %-44s ours (ms): %s  (MB): %s\n  %-44s %s (ms): %s  (MB): %s\n' "$what" "${ours_ms[*]}" \
    "${ours_mb[*]}" "" "$peer" "${theirs_ms[*]}" "${theirs_mb[*]}"
  bench_result "$what" ms "ratio <= 0.6" "${ours_ms[*]}" "$peer" "${theirs_ms[*]}"
  bench_result "$what, peak memory" MB "ratio <= 1.5" "${ours_mb[*]}" "$peer" "${theirs_mb[*]}"
}

echo "== in-process (bench_reading)"
"$bench" --benchmark_repetitions="$runs" | tee "$data/bench.out"
# The in-process count's median and spread, beside wc -l on the file below.
count_ours=$(awk -F'|' '$1 == "RESULT" && $2 ~ /^Count lines/ { print $4, $5, $6 }' "$data/bench.out")

echo
echo "== command line, $runs runs each, ours and the peer in turn"
for row in "sjis50.txt CP932 Shift_JIS (kanji)" "cp932crlf50.txt CP932 CP932 mixed lines, CRLF" \
  "cp932lf50.txt CP932 CP932 mixed lines, LF" "eucjp50.txt EUC-JP-MS EUC-JP" "utf8_50.txt UTF-8 UTF-8 mixed lines"; do
  read -r file encoding label <<<"$row"
  compare_mem "Decode 50 MB $label: ostrelin-textcat" "iconv -f $encoding -t UTF-8" \
    -- "$textcat" "$file" -- iconv -f "$encoding" -t UTF-8 "$file"
done

wc_times=()
for _ in $(seq "$runs"); do wc_times+=("$(run_ms wc -l text100.txt)"); done
read -r count_med count_min count_max <<<"$count_ours"
printf '  %-38s wc -l (ms): %s\n' "Count lines of 100 MB" "${wc_times[*]}"
printf 'RESULT|%s|ms|%s|%s|%s|%s|%s|%s\n' "Count lines of 100 MB: in-process vs the command" \
  "$count_med" "$count_min" "$count_max" "wc -l" "$(bench_spread "${wc_times[@]}" | tr ' ' '|')" "ratio <= 1"

compare "Read 20 MB RTF: ostrelin-rtfcat" "ratio < 1" "unrtf --text" \
  -- "$rtfcat" doc20.rtf -- unrtf --text doc20.rtf

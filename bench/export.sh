#!/usr/bin/env bash
# The daily report as the panel's "PDF出力" makes it, from the button to the file committed
# (bench_export: the confirmation answered once its page count shows, the progress and the
# worker as in the program), beside LibreOffice's own text-to-PDF conversion of the same 10 MB
# log. Each sample is a fresh run of the program: its first report, then the next evening's (a
# day of entries appended, exported again in the same run, as the program stays open), with the
# peak resident memory of the whole run, the log in memory included.
#
#   10 MB log, first report               vs  libreoffice --convert-to pdf   (target: 0.02 of its time)
#   10 MB log, first report, nothing kept  (target: 0.2 of the 2.90 s it took before the export was
#                                          drawn in parts: the very first report on a computer)
#   10 MB log, first report, on 2 cores   (target: 3 s)
#   10 MB log, the next evening's report  (shown for its own sake)
#   10 MB log, the first report of a run, the page breaks kept from the run before (the program
#                                          keeps them in its cache folder)
#   100 MB log, first report, all cores and 2 cores
#   peak memory, 10 MB and 100 MB logs    (targets: the figures before the export was drawn in
#                                          parts: 58 MB and 180 MB)
#
#   bench/export.sh BUILD_DIR [RUNS]     (5 runs by default)
#
# Two cores are cores 0 and 1 (taskset). LibreOffice Writer and GNU time are installed here when
# missing; they serve this benchmark only.
set -euo pipefail
shopt -s inherit_errexit
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

build=${1:?usage: bench/export.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
tool="$build/bench/bench_export"
[ -x "$tool" ] || { echo "missing $tool (build the target bench_export)" >&2; exit 1; }
bench_need_packages libreoffice-writer time

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime" "$work/out"

# The same 10 MB log for LibreOffice, as a file.
QT_QPA_PLATFORM=offscreen "$build/bench/bench_panel" --write-data "$work/data" 2>/dev/null
lo() {
  soffice -env:UserInstallation="file://$work/lo-profile" --headless --infilter="Text (encoded):UTF8" \
    --convert-to pdf --outdir "$work/lo" "$work/data/log10.txt" >/dev/null 2>&1
}
seconds_ms() { # command...: wall-clock milliseconds of one run
  local start
  start=$(bench_now_us)
  "$@"
  echo $((($(bench_now_us) - start) / 1000))
}

ours() { # [taskset...] or [--keep FILE]
  if [ "${1:-}" = --keep ]; then
    "$tool" --log-mb "$mb" "$work/out" "$@" 2>/dev/null
  else
    "$@" "$tool" --log-mb "$mb" "$work/out" 2>/dev/null
  fi
}
declare -A first next count rss
sample() { # KEY MB [taskset...]
  local key=$1 line
  mb=$2
  shift 2
  line=$(ours "$@")
  echo "  $key: $line"
  first[$key]+=" $(bench_field first_ms "$line")"
  count[$key]+=" $(bench_field first_count_ms "$line")"
  next[$key]+=" $(bench_field next_ms "$line")"
  rss[$key]+=" $(awk -v k="$(bench_field rss_kb "$line")" 'BEGIN { printf "%.1f", k / 1024 }')"
}

lo || true # the first start builds LibreOffice's profile: not timed
sample warm 10 >/dev/null
sample kept 10 --keep "$work/pagebreaks" >/dev/null # the run before: its pages are kept
first[kept]=
lo_ms=()
echo "$runs runs each; times in ms, memory in MB"
for _ in $(seq "$runs"); do
  sample 10 10
  sample 10x2 10 taskset -c 0,1
  sample kept 10 --keep "$work/pagebreaks"
  lo_ms+=("$(seconds_ms lo)")
  echo "  libreoffice: ${lo_ms[-1]} ms"
done
for _ in $(seq "$runs"); do
  sample 100 100
  sample 100x2 100 taskset -c 0,1
done

bench_result "PDF export, 10 MB log: button to file committed" ms "ratio <= 0.02" "${first[10]}" \
  "libreoffice --convert-to pdf" "${lo_ms[*]}"
bench_result "PDF export, 10 MB log: the very first report on a computer, nothing kept" ms "<= 580" "${first[10]}"
bench_result "PDF export, 10 MB log: of it, the page count shown" ms "-" "${count[10]}"
bench_result "PDF export, 10 MB log, 2 cores: button to file committed" ms "<= 3000" "${first[10x2]}"
bench_result "PDF export, 10 MB log: the next evening's, a day appended" ms "<= 1000" "${next[10]}"
bench_result "PDF export, 10 MB log: first of a run, page breaks kept from the last" ms "<= 580" "${first[kept]}"
bench_result "PDF export, 10 MB log: peak memory" MB "<= 58" "${rss[10]}"
bench_result "PDF export, 100 MB log: button to file committed" ms "-" "${first[100]}" \
  "ours, 10 MB log" "${first[10]}"
bench_result "PDF export, 100 MB log, 2 cores: button to file committed" ms "-" "${first[100x2]}"
bench_result "PDF export, 100 MB log: the next evening's, a day appended" ms "-" "${next[100]}"
bench_result "PDF export, 100 MB log: peak memory" MB "<= 180" "${rss[100]}"

#!/usr/bin/env bash
# Every Ostrelin benchmark, then one table of every figure beside its peer measured in the same run.
#
#   bench/run.sh BUILD_DIR [SECTION...]
#
# BUILD_DIR is a Release build configured with -DOSTRELIN_BUILD_BENCH=ON. SECTIONs pick what runs
# (default: all, in this order): store backup reading text2pdf export dircheck summary panel panel100
# longline startup pdfview find sync.
# BENCH_RUNS (default 5) sets how many runs each median is taken over; fewer make it quicker.
#
# Each benchmark prints its own figures and RESULT lines (format in bench/resultline.h); this script
# keeps every log under BUILD_DIR/bench-results/ and ends with the table, also written there as
# table.md (Markdown: its rows refresh the table of docs/benchmarks.md). The exit status is 1 if a
# benchmark failed, not if a target was missed: the table says that.
set -uo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR [SECTION...]}
shift
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
runs=${BENCH_RUNS:-5}
sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(store backup reading text2pdf export dircheck summary panel panel100 longline startup pdfview find sync)
out="$build/bench-results"
mkdir -p "$out"
: >"$out/results.txt"
status=0

# shellcheck source=bench/lib.sh
. "$here/lib.sh"

# An X server for the GUI benchmarks that do not start their own.
on_display() {
  if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$@"
  else
    QT_QPA_PLATFORM=offscreen "$@"
  fi
}

section() { # NAME TITLE COMMAND...: runs one benchmark, keeping its log and its RESULT lines
  local name=$1 title=$2 start
  shift 2
  printf '\n=== %s ===\n' "$title"
  start=$(date +%s)
  "$@" 2>&1 | tee "$out/$name.log"
  local rc=${PIPESTATUS[0]}
  grep '^RESULT|' "$out/$name.log" >>"$out/results.txt"
  if [ "$rc" -ne 0 ]; then
    printf 'RESULT|%s: FAILED (exit %d, see %s)|||||||||-\n' "$title" "$rc" "$out/$name.log" >>"$out/results.txt"
    status=1
  fi
  printf '(%s: %d s)\n' "$name" $(($(date +%s) - start))
}

for s in "${sections[@]}"; do
  case $s in
  store)
    section store "Store: main-thread cost with a 10 MB log" \
      "$build/bench/bench_store" --benchmark_min_time=0.5 --benchmark_repetitions="$runs" ;;
  backup)
    backups=$(mktemp -d)
    section backup "Backup of the running store beside a plain copy of its file" \
      "$build/bench/bench_backupcopy" "$backups" --benchmark_repetitions="$runs"
    rm -rf "$backups" ;;
  reading)
    section reading "Reading: decoding, line counting, RTF" bash "$here/reading.sh" "$build" "$runs" ;;
  text2pdf)
    section text2pdf "PDF export beside LibreOffice" bash "$here/text2pdf.sh" "$build" "$runs" ;;
  export)
    section export "PDF export from the button, 10 MB and 100 MB logs, beside LibreOffice" \
      bash "$here/export.sh" "$build" "$runs" ;;
  dircheck)
    section dircheck "Directory walk beside GNU find" bash "$here/dircheck.sh" "$build" "$runs" ;;
  summary)
    section summary "Work-time summary of a 10 MB log" \
      "$build/bench/bench_summary" --benchmark_repetitions="$runs" ;;
  panel)
    section panel "Panel end to end: typing and appending with a 10 MB log" \
      on_display "$build/bench/bench_panel" --runs "$runs" ;;
  panel100)
    section panel100 "Panel end to end: typing and appending with a 100 MB log" \
      on_display "$build/bench/bench_panel" --runs "$runs" --log-mb 100 ;;
  longline)
    section longline "Typing in one very long paragraph, the text open in hidden windows too" \
      on_display "$build/bench/bench_longline" --runs "$runs" ;;
  startup)
    section startup "Start-up beside FeatherPad" bash "$here/startup.sh" "$build" "$runs" ;;
  pdfview)
    section pdfview "Opening a 1,000-page PDF beside qpdfview" bash "$here/pdfview.sh" "$build" "$runs" ;;
  find)
    section find "Find in a 10 MB log beside grep" \
      "$build/bench/bench_find" --benchmark_repetitions="$runs" ;;
  sync)
    section sync "Sync: merging another computer's week into a 100 MB log" \
      "$build/bench/bench_sync" --runs "$runs" ;;
  *)
    echo "unknown section: $s" >&2
    status=1 ;;
  esac
done

bash "$here/table.sh" "$out/results.txt" "$runs" "$out/table.md"
exit $status

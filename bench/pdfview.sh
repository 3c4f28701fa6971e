#!/usr/bin/env bash
# Opening a 1,000-page PDF in the PDF window beside qpdfview (a desktop PDF viewer from Debian),
# both on a private Xvfb and both timed from outside by bench/firstframe.c: from the launch until
# the window showing the document has drawn its pages (its last full drawing before it goes quiet),
# and the peak resident memory by then. Ours is bench_pdfview: the program with its main window and
# a PDF window opened on the file at once. The PDF is a daily report of ostrelin-text2pdf.
# Ours includes the check that the PDF window runs on every chosen file before loading it
# (ostrelin-pdfcheck, a process of its own); a third row times that check alone, set beside
# qpdfview's whole opening: the share of it that the check would take.
#
#   bench/pdfview.sh BUILD_DIR [RUNS]     (5 runs by default; target: 0.6 of qpdfview's time)
#
# qpdfview and the X headers for the watcher are installed here when missing (benchmark use only).
set -euo pipefail
shopt -s inherit_errexit

build=${1:?usage: bench/pdfview.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_need_packages qpdfview xvfb libx11-dev libxdamage-dev poppler-utils

launcher="$build/bench/bench_pdfview"
text2pdf="$build/tools/ostrelin-text2pdf"
panel="$build/bench/bench_panel"
checker="$build/tools/ostrelin-pdfcheck"
for f in "$launcher" "$text2pdf" "$panel" "$checker"; do
  [ -x "$f" ] || { echo "missing $f (build bench_pdfview, ostrelin-text2pdf, ostrelin-pdfcheck and bench_panel)" >&2; exit 1; }
done

bench_x_session pdfview

# The report: lines of the benchmark log, as many as make 1,000 pages.
QT_QPA_PLATFORM=offscreen "$panel" --write-data "$work/data" 2>/dev/null
pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }
report() { head -n "$1" "$work/data/log10.txt" >"$work/report.txt"
  QT_QPA_PLATFORM=offscreen "$text2pdf" "$work/report.txt" "$work/report.pdf" >/dev/null 2>&1; }
lines=44000
report $lines
lines=$((lines * 1000 / $(pages "$work/report.pdf")))
report $lines
while [ "$(pages "$work/report.pdf")" -lt 1000 ]; do lines=$((lines + 20)); report $lines; done
pdf="$work/report.pdf"

ours() { bench_run_clean ostrelin "$firstframe" --title 簡易PDF -- "$launcher" "$pdf"; }
peer() { bench_run_clean qpdfview "$firstframe" --title "report - qpdfview" -- qpdfview "$pdf"; }
check() { # the checker's run as the window starts it, in ms
  local start
  start=$(bench_now_us)
  "$checker" -- "$pdf" >/dev/null
  awk -v us=$(($(bench_now_us) - start)) 'BEGIN { printf "%.1f", us / 1000 }'
}

echo "Xvfb $DISPLAY, $(pages "$pdf") pages ($(wc -c <"$pdf") bytes), $runs runs each, times in ms from the launch"
ours >/dev/null # the first start of each fills the caches: not counted
peer >/dev/null
check >/dev/null
ours_ms=() peer_ms=() ours_mb=() peer_mb=() check_ms=()
for i in $(seq "$runs"); do
  o=$(ours)
  p=$(peer)
  c=$(check)
  printf '  run %d  ostrelin: %s\n         qpdfview: %s\n         its check: %s ms\n' "$i" "$o" "$p" "$c"
  check_ms+=("$c")
  ours_ms+=("$(bench_field settled "$o")")
  peer_ms+=("$(bench_field settled "$p")")
  ours_mb+=("$(bench_mb "$o")")
  peer_mb+=("$(bench_mb "$p")")
done
bench_result "Open a 1,000-page PDF: launch to its pages drawn" ms "ratio <= 0.6" "${ours_ms[*]}" \
  "qpdfview" "${peer_ms[*]}"
bench_result "Open a 1,000-page PDF: peak memory" MB "-" "${ours_mb[*]}" "qpdfview" "${peer_mb[*]}"
bench_result "Open a 1,000-page PDF: its check alone (part of ours)" ms "ratio <= 0.5" "${check_ms[*]}" \
  "qpdfview's opening" "${peer_ms[*]}"

#!/usr/bin/env bash
# Opening a 1,000-page PDF in the PDF window beside qpdfview (a desktop PDF viewer from Debian),
# both on a private Xvfb and both timed from outside by bench/firstframe.c: from the launch until
# the window showing the document has drawn its pages (its last full drawing before it goes quiet),
# and the peak resident memory by then. Ours is bench_pdfview: the program with its main window and
# a PDF window opened on the file at once. The PDF is a daily report of ostrelin-text2pdf.
#
#   bench/pdfview.sh BUILD_DIR [RUNS]     (5 runs by default; target: no slower than qpdfview)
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
text2pdf="$build/src/pdf/ostrelin-text2pdf"
panel="$build/bench/bench_panel"
for f in "$launcher" "$text2pdf" "$panel"; do
  [ -x "$f" ] || { echo "missing $f (build bench_pdfview, ostrelin-text2pdf and bench_panel)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-pdfview.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

firstframe="$work/firstframe"
cc -O2 -o "$firstframe" "$here/firstframe.c" -lX11 -lXdamage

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

for n in $(seq 90 150); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n"

run_clean() { # NAME COMMAND...: one start in fresh folders, without a session bus
  local home="$work/home-$1"
  rm -rf "$home"
  mkdir -p "$home/config" "$home/cache" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  shift
  env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" "$@" 2>>"$work/programs.log"
}
ours() { run_clean ostrelin "$firstframe" --title 簡易PDF -- "$launcher" "$pdf"; }
peer() { run_clean qpdfview "$firstframe" --title "report - qpdfview" -- qpdfview "$pdf"; }
field() { sed -n "s/.*\\b$1=\\([0-9.-]*\\).*/\\1/p" <<<"$2"; }
mb() { awk -v k="$(field rss_kb "$1")" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "Xvfb $DISPLAY, $(pages "$pdf") pages ($(wc -c <"$pdf") bytes), $runs runs each, times in ms from the launch"
ours >/dev/null # the first start of each fills the caches: not counted
peer >/dev/null
ours_ms=() peer_ms=() ours_mb=() peer_mb=()
for i in $(seq "$runs"); do
  o=$(ours)
  p=$(peer)
  printf '  run %d  ostrelin: %s\n         qpdfview: %s\n' "$i" "$o" "$p"
  ours_ms+=("$(field settled "$o")")
  peer_ms+=("$(field settled "$p")")
  ours_mb+=("$(mb "$o")")
  peer_mb+=("$(mb "$p")")
done
bench_result "Open a 1,000-page PDF: launch to its pages drawn" ms "ratio <= 1" "${ours_ms[*]}" \
  "qpdfview" "${peer_ms[*]}"
bench_result "Open a 1,000-page PDF: peak memory" MB "-" "${ours_mb[*]}" "qpdfview" "${peer_mb[*]}"

#!/usr/bin/env bash
# Start-up of Ostrelin beside FeatherPad (a Qt text editor from Debian), both on a private Xvfb
# and both measured by bench/firstframe.c from outside: from the launch to the first full drawing
# of the main window once its title names the document (FeatherPad loads a file behind an empty
# window first, and names it in its title when loaded), and the peak resident memory by then.
#
#   with an empty store      vs  featherpad empty.txt    (targets: no slower, no bigger)
#   with a 10 MB log stored  vs  featherpad log10.txt    (target: no slower; memory shown)
#
# Every run starts from a clean HOME, XDG folders and no session bus; ours and the peer take turns.
#
#   bench/startup.sh BUILD_DIR [RUNS]     (5 runs by default)
#
# BUILD_DIR holds src/app/ostrelin and bench/bench_panel (a build with -DOSTRELIN_BUILD_BENCH=ON).
# FeatherPad and the X headers for the watcher are installed here when missing (benchmark use only).
set -euo pipefail
shopt -s inherit_errexit

build=${1:?usage: bench/startup.sh BUILD_DIR [RUNS]}
runs=${2:-5}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
bench_need_packages featherpad xvfb libx11-dev libxdamage-dev

ostrelin="$build/src/app/ostrelin"
panel="$build/bench/bench_panel"
for f in "$ostrelin" "$panel"; do
  [ -x "$f" ] || { echo "missing $f (build the targets ostrelin and bench_panel)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-startup.XXXXXX")
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

firstframe="$work/firstframe"
cc -O2 -o "$firstframe" "$here/firstframe.c" -lX11 -lXdamage

# A display number that nobody holds; -noreset keeps the server up between the programs.
for n in $(seq 90 150); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n"

QT_QPA_PLATFORM=offscreen "$panel" --write-data "$work/data" 2>/dev/null
: >"$work/empty.txt"

# run_clean NAME PROGRAM ARGS...: one measured start in fresh folders; prints firstframe's line.
run_clean() {
  local home="$work/home-$1"
  rm -rf "$home"
  mkdir -p "$home/config" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  shift
  env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" "$@" 2>>"$work/programs.log"
}
ours() { # STORE_DIR
  run_clean ostrelin env XDG_DATA_HOME="$1" "$firstframe" --title Ostrelin -- "$ostrelin"
}
peer() { # FILE
  run_clean featherpad env XDG_DATA_HOME="$work/home-featherpad/data" \
    "$firstframe" --title "$(basename "$1")" --timeout 120000 -- featherpad "$1"
}
field() { sed -n "s/.*\\b$1=\\([0-9.-]*\\).*/\\1/p" <<<"$2"; }

# compare LABEL STORE_DIR FILE MEMORY_TARGET
compare() {
  local label=$1 store=$2 file=$3 memory_target=$4 o p
  local ours_ms=() ours_mb=() peer_ms=() peer_mb=()
  ours "$store" >/dev/null # first start of each fills the caches: not counted
  peer "$file" >/dev/null
  for i in $(seq "$runs"); do
    o=$(ours "$store")
    p=$(peer "$file")
    printf '  run %d  ostrelin: %s\n         featherpad: %s\n' "$i" "$o" "$p"
    ours_ms+=("$(field ready "$o")")
    peer_ms+=("$(field ready "$p")")
    ours_mb+=("$(awk -v k="$(field rss_kb "$o")" 'BEGIN { printf "%.1f", k / 1024 }')")
    peer_mb+=("$(awk -v k="$(field rss_kb "$p")" 'BEGIN { printf "%.1f", k / 1024 }')")
  done
  bench_result "Start-up, $label: launch to first frame" ms "ratio <= 1" "${ours_ms[*]}" \
    "FeatherPad, $(basename "$file")" "${peer_ms[*]}"
  bench_result "Start-up, $label: peak memory" MB "$memory_target" "${ours_mb[*]}" \
    "FeatherPad, $(basename "$file")" "${peer_mb[*]}"
}

echo "Xvfb $DISPLAY, $runs runs each, times in ms from the launch, memory in kB"
echo "== empty store / empty file"
compare "empty store" "$work/data/empty" "$work/empty.txt" "ratio <= 1"
echo "== 10 MB log stored / 10 MB file ($(wc -c <"$work/data/log10.txt") bytes, the same text)"
compare "10 MB log" "$work/data/log" "$work/data/log10.txt" "-"

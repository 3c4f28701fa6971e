#!/usr/bin/env bash
# Start-up of Ostrelin beside FeatherPad (a Qt text editor from Debian), both on a private Xvfb
# and both measured by bench/firstframe.c from outside: from the launch to the first full drawing
# of the main window once its title names the document (FeatherPad loads a file behind an empty
# window first, and names it in its title when loaded), and the peak resident memory by then.
#
#   with an empty store      vs  featherpad empty.txt    (targets: no slower, no bigger)
#   with an empty store      vs  a bare Qt window with the panel's widgets (bench/barewindow.cpp:
#                                a label, an editor, eleven buttons)  (target: 1.2 of its time)
#   with a 10 MB log stored  vs  featherpad log10.txt    (targets: 0.3 of its time, 0.6 of its memory)
#   with a 100 MB log stored vs  the 10 MB log's start   (targets: 1.5 of its time; memory <= 300 MB)
#   with sync on: a 100 MB log and years of another computer's compacted journals, a week of its
#                 entries arrived while the program was closed (bench/syncstartup.cpp)
#                            vs  the same diary with sync off (target: 1.1 of its time); and, as
#                                figures, until the merged week is drawn, typing meanwhile
#
# Every run starts from a clean HOME, XDG folders and no session bus; ours and the peer take turns.
#
#   bench/startup.sh BUILD_DIR [RUNS]     (5 runs by default)
#
# BUILD_DIR holds src/app/ostrelin, bench/bench_panel, bench/bench_barewindow and
# bench/bench_syncstartup (a build with -DOSTRELIN_BUILD_BENCH=ON).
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
floor="$build/bench/bench_barewindow"
syncdata="$build/bench/bench_syncstartup"
for f in "$ostrelin" "$panel" "$floor" "$syncdata"; do
  [ -x "$f" ] || { echo "missing $f (build the targets ostrelin, bench_panel, bench_barewindow and bench_syncstartup)" >&2; exit 1; }
done

bench_x_session startup

QT_QPA_PLATFORM=offscreen "$panel" --write-data "$work/data" 2>/dev/null
: >"$work/empty.txt"

ours() { # STORE_DIR
  bench_run_clean ostrelin env XDG_DATA_HOME="$1" "$firstframe" --title Ostrelin -- "$ostrelin"
}
peer() { # FILE
  bench_run_clean featherpad "$firstframe" --title "$(basename "$1")" --timeout 120000 -- featherpad "$1"
}

# compare LABEL STORE_DIR FILE TIME_TARGET MEMORY_TARGET
compare() {
  local label=$1 store=$2 file=$3 time_target=$4 memory_target=$5 o p
  local ours_ms=() ours_mb=() peer_ms=() peer_mb=()
  ours "$store" >/dev/null # first start of each fills the caches: not counted
  peer "$file" >/dev/null
  for i in $(seq "$runs"); do
    o=$(ours "$store")
    p=$(peer "$file")
    printf '  run %d  ostrelin: %s\n         featherpad: %s\n' "$i" "$o" "$p"
    ours_ms+=("$(bench_field ready "$o")")
    peer_ms+=("$(bench_field ready "$p")")
    ours_mb+=("$(bench_mb "$o")")
    peer_mb+=("$(bench_mb "$p")")
  done
  bench_result "Start-up, $label: launch to first frame" ms "$time_target" "${ours_ms[*]}" \
    "FeatherPad, $(basename "$file")" "${peer_ms[*]}"
  bench_result "Start-up, $label: peak memory" MB "$memory_target" "${ours_mb[*]}" \
    "FeatherPad, $(basename "$file")" "${peer_mb[*]}"
}

echo "Xvfb $DISPLAY, $runs runs each, times in ms from the launch, memory in kB"
echo "== empty store / empty file"
compare "empty store" "$work/data/empty" "$work/empty.txt" "ratio <= 1" "ratio <= 1"
echo "== empty store / a bare Qt window with the same widgets"
ours "$work/data/empty" >/dev/null
bench_run_clean floor "$firstframe" --title "Qt floor" -- "$floor" >/dev/null
floor_ms=() bare_ms=()
for i in $(seq "$runs"); do
  o=$(ours "$work/data/empty")
  p=$(bench_run_clean floor "$firstframe" --title "Qt floor" -- "$floor")
  printf '  run %d  ostrelin: %s\n         bare window: %s\n' "$i" "$o" "$p"
  floor_ms+=("$(bench_field ready "$o")")
  bare_ms+=("$(bench_field ready "$p")")
done
bench_result "Start-up, empty store: launch to first frame" ms "ratio <= 1.2" "${floor_ms[*]}" \
  "a bare Qt window, the same widgets" "${bare_ms[*]}"
echo "== 10 MB log stored / 10 MB file ($(wc -c <"$work/data/log10.txt") bytes, the same text)"
compare "10 MB log" "$work/data/log" "$work/data/log10.txt" "ratio <= 0.3" "ratio <= 0.6"

# A user with years of entries: a 100 MB log, beside the 10 MB log's start in turn. No peer opens
# such a file in a comparable time; the target is that the morning does not grow with the diary.
echo "== 100 MB log stored ($(du -m "$work/data/log100/ostrelin/ostrelin.db" | cut -f1) MB store) / 10 MB log stored"
ours "$work/data/log100" >/dev/null
big_ms=() big_mb=() small_ms=() small_mb=()
for i in $(seq "$runs"); do
  o=$(ours "$work/data/log100")
  p=$(ours "$work/data/log")
  printf '  run %d  100 MB log: %s\n         10 MB log: %s\n' "$i" "$o" "$p"
  big_ms+=("$(bench_field ready "$o")")
  small_ms+=("$(bench_field ready "$p")")
  big_mb+=("$(bench_mb "$o")")
  small_mb+=("$(bench_mb "$p")")
done
bench_result "Start-up, 100 MB log: launch to first frame" ms "ratio <= 1.5" "${big_ms[*]}" \
  "Ostrelin, 10 MB log" "${small_ms[*]}"
bench_result "Start-up, 100 MB log: peak memory" MB "<= 300" "${big_mb[*]}" \
  "Ostrelin, 10 MB log" "${small_mb[*]}"

# Sync on: the same user after years of sync with a laptop, whose journals are compacted (a
# checkpoint holding the whole diary, months of segments since), and a week of the laptop's
# entries and hand edits that arrived while the program was closed. Beside the same diary with
# sync off, in turns. Each run starts from the data as written (a run takes the week and writes
# its own journal); the synced folder is named by its path, so the data is put back in place.
echo "== 100 MB log, sync on with years of another computer's journals / the same, sync off"
"$syncdata" "$work/sync"
cp -a "$work/sync" "$work/sync.written"
fresh() { rm -rf "$work/sync" && cp -a "$work/sync.written" "$work/sync"; }
# "settled" is the last full drawing before 8 s without any: the merged week shown (the merge
# runs after the first frame and draws nothing until the week arrives in the log's editor).
on() { bench_run_clean ostrelin env XDG_DATA_HOME="$work/sync/sync" "$firstframe" --title Ostrelin --quiet 8000 -- "$ostrelin"; }
off() { bench_run_clean ostrelin env XDG_DATA_HOME="$work/sync/nosync" "$firstframe" --title Ostrelin -- "$ostrelin"; }
fresh && on >/dev/null
fresh && off >/dev/null
on_ms=() off_ms=() merged_ms=() on_mb=() off_mb=() key_p99=() key_median=() typed_merged=() held=()
for i in $(seq "$runs"); do
  fresh
  o=$(on)
  fresh
  p=$(off)
  printf '  run %d  sync on: %s\n         sync off: %s\n' "$i" "$o" "$p"
  on_ms+=("$(bench_field ready "$o")")
  merged_ms+=("$(bench_field settled "$o")")
  off_ms+=("$(bench_field ready "$p")")
  on_mb+=("$(bench_mb "$o")")
  off_mb+=("$(bench_mb "$p")")
  # Typing at the log's end from the first frame on while the week is merged (in-process: key
  # events through the event loop, as bench_panel times them).
  fresh
  t=$(bench_run_clean panel env XDG_DATA_HOME="$work/sync/sync" "$panel" --sync-data "$work/sync/sync/ostrelin")
  printf '         typing meanwhile: %s\n' "$t"
  key_p99+=("$(bench_field p99 "$t")")
  key_median+=("$(bench_field median "$t")")
  typed_merged+=("$(bench_field merged_ms "$t")")
  held+=("$(bench_field held_ms "$t")")
done
bench_result "Start-up, 100 MB log, sync on with years of another computer's compacted journals: launch to first frame" \
  ms "ratio <= 1.1" "${on_ms[*]}" "the same, sync off" "${off_ms[*]}"
bench_result "Start-up with sync on: launch until the week that arrived meanwhile is drawn" ms "-" "${merged_ms[*]}"
bench_result "Start-up with sync on: peak memory" MB "-" "${on_mb[*]}" "the same, sync off" "${off_mb[*]}"
bench_result "Typing at the log's end during that merge: key handled, median" ms "-" "${key_median[*]}"
bench_result "Typing at the log's end during that merge: key handled, 99th percentile" ms "-" "${key_p99[*]}"
bench_result "Typing during that merge: the week merged, ms after the start" ms "-" "${typed_merged[*]}"
bench_result "Typing during that merge: longest the window's thread went without its event loop" ms "-" "${held[*]}"

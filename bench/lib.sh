# shellcheck shell=bash
# Shell helpers of the benchmark scripts (sourced): the peers' packages, medians and RESULT lines.

bench_run_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# bench_need_packages PACKAGE...: installs the absent Debian packages. They serve the benchmarks
# only, which is why they are not in scripts/install-deps.sh.
bench_need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]} for the comparison" >&2
  export DEBIAN_FRONTEND=noninteractive
  bench_run_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
    { bench_run_root apt-get update -qq && bench_run_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
}

# bench_now_us: a monotonic-enough clock in microseconds (bash's own, no process started).
bench_now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

# bench_spread NUMBER...: "median min max".
bench_spread() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.6g %.6g %.6g\n", m, v[1], v[NR] }'
}

# bench_result WHAT UNIT TARGET "OUR SAMPLES" [PEER "PEER SAMPLES"]
# prints the line that bench/run.sh gathers (its format is described in bench/resultline.h).
bench_result() {
  local what=$1 unit=$2 target=$3 ours=$4 peer=${5:-} theirs=${6:-} a b=""
  # shellcheck disable=SC2086 # the samples are a list of numbers
  a=$(bench_spread $ours | tr ' ' '|')
  if [ -n "$peer" ]; then
    # shellcheck disable=SC2086
    b="$peer|$(bench_spread $theirs | tr ' ' '|')"
  else
    b="|||"
  fi
  printf 'RESULT|%s|%s|%s|%s|%s\n' "$what" "$unit" "$a" "$b" "$target"
}

# bench_x_session NAME: what the benchmarks that watch a real window share. Makes the scratch
# folder $work (removed on exit), builds bench/firstframe.c as $firstframe and starts a private
# Xvfb that $DISPLAY then names; -noreset keeps the server up between the programs.
bench_x_session() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-$1.XXXXXX")
  bench_xvfb_pid=
  trap '[ -n "$bench_xvfb_pid" ] && kill "$bench_xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
  firstframe="$work/firstframe"
  cc -O2 -o "$firstframe" "$(dirname "${BASH_SOURCE[0]}")/firstframe.c" -lX11 -lXdamage
  local n
  for n in $(seq 90 150); do # a display number that nobody holds
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  bench_xvfb_pid=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
}

# bench_run_clean NAME COMMAND...: runs COMMAND in fresh home and XDG folders of its own, without
# a session bus, so that no earlier run or desktop service changes what it does.
bench_run_clean() {
  local home="$work/home-$1"
  rm -rf "$home"
  mkdir -p "$home/config" "$home/cache" "$home/data" "$home/runtime"
  chmod 700 "$home/runtime"
  shift
  env -u DBUS_SESSION_BUS_ADDRESS -u SESSION_MANAGER -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    XDG_RUNTIME_DIR="$home/runtime" "$@" 2>>"$work/programs.log"
}

# bench_field NAME LINE: the number after "NAME=" in one of firstframe's lines.
bench_field() { sed -n "s/.*\\b$1=\\([0-9.-]*\\).*/\\1/p" <<<"$2"; }

# bench_mb LINE: firstframe's peak resident size, in MB.
bench_mb() { awk -v k="$(bench_field rss_kb "$1")" 'BEGIN { printf "%.1f", k / 1024 }'; }

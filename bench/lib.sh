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

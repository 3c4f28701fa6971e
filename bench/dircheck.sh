#!/usr/bin/env bash
# Directory check benchmark: ostrelin-dircheck against GNU find walking the
# same tree (hidden entries pruned, directories only), warm cache.
#   bench/dircheck.sh BUILD_DIR [RUNS]
# BUILD_DIR is the CMake build directory (holding tools/ostrelin-dircheck),
# or the directory of the binary itself.
set -euo pipefail
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

build_dir=${1:?usage: bench/dircheck.sh BUILD_DIR [RUNS]}
runs=${2:-7}
tool="$build_dir/tools/ostrelin-dircheck"
[ -x "$tool" ] || tool="$build_dir/ostrelin-dircheck"
[ -x "$tool" ] || { echo "missing $tool (build the target ostrelin-dircheck)" >&2; exit 1; }
command -v find >/dev/null && command -v perl >/dev/null || { echo "needs find and perl" >&2; exit 1; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/ostrelin-dircheck-bench.XXXXXX")
trap 'rm -rf "$tree"' EXIT

# About 200,000 entries: 20,000 folders up to 8 levels deep, 9 files in each.
perl -e '
  use strict; srand(42);
  my ($root, $want, $files) = @ARGV;
  my @queue = ([$root, 0]); my $made = 0;
  while (@queue && $made < $want) {
    my ($dir, $depth) = @{ shift @queue };
    next if $depth >= 8;
    for my $i (1 .. 1 + int(rand(6))) {
      last if $made >= $want;
      my $sub = "$dir/d$i"; mkdir $sub or die "$sub: $!"; $made++;
      push @queue, [$sub, $depth + 1];
      for my $f (1 .. $files) { open(my $h, ">", "$sub/f$f.txt") or die; close $h; }
    }
  }
' "$tree" 20000 9
entries=$(find "$tree" -mindepth 1 | wc -l)
depth=$(find "$tree" -type d -printf '%d\n' | sort -n | tail -1)

result=$("$tool" "$tree")
[ "$result" = "すべてのディレクトリが読込可能です。" ] || { echo "unexpected result: $result" >&2; exit 1; }

time_us() { local s e; s=$(bench_now_us); "$@" >/dev/null; e=$(bench_now_us); echo $((e - s)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Warm the cache for both, then alternate so both see the same conditions.
time_us "$tool" "$tree" >/dev/null
time_us find "$tree" -name '.*' -prune -o -type d -print >/dev/null
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
  ours+=("$(time_us "$tool" "$tree")")
  theirs+=("$(time_us find "$tree" -name '.*' -prune -o -type d -print)")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)

printf 'tree: %d entries, depth %d, %d runs each (warm cache)\n' "$entries" "$depth" "$runs"
awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN {
  printf "ostrelin-dircheck  median %8.1f ms\n", a / 1000
  printf "find (GNU)         median %8.1f ms\n", b / 1000
  printf "ratio dircheck/find: %.2f (target <= 1.00, aim 0.70)\n", a / b
}'
ms() { for t in "$@"; do awk -v t="$t" 'BEGIN { printf "%.1f ", t / 1000 }'; done; }
bench_result "Directory walk of $((entries / 1000))k entries (aim ratio 0.7): ostrelin-dircheck" ms "ratio <= 1" \
  "$(ms "${ours[@]}")" "find (GNU)" "$(ms "${theirs[@]}")"

#!/usr/bin/env bash
# Every Ostrelin benchmark, each printing its figures beside the peer measured in the same run.
# usage: bench/run.sh BUILD_DIR   (a Release build configured with -DOSTRELIN_BUILD_BENCH=ON)
set -uo pipefail
build=${1:?usage: bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0

section() { printf '\n=== %s ===\n' "$1"; }

section "Store: main-thread cost with a 10 MB log (target: at most 2 ms each)"
"$build/bench/bench_store" --benchmark_min_time=0.5 || status=1

section "Reading: decoding, line counting, RTF"
bash "$here/reading.sh" "$build" || status=1

section "PDF export: 10,000-line log beside LibreOffice"
bash "$here/text2pdf.sh" "$build" || status=1

section "Directory check: 200,000 entries beside GNU find"
bash "$here/dircheck.sh" "$build" || status=1

exit $status

#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs each for FUZZ_SECONDS (default 60).
#   bash fuzz/run.sh                       every target
#   bash fuzz/run.sh rtf storedatabase     some of them
# New inputs go to build-fuzz/corpus/<target>/ (the seeds in fuzz/corpus/ stay as they are); a
# crashing input is written to build-fuzz/artifacts/<target>/ and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(rtf textdecoder linebreaks storedatabase prefstore tounicodepatch pagetree summary journal)

# clang and its libFuzzer runtime are needed here only.
need=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  export DEBIAN_FRONTEND=noninteractive
  run apt-get update -qq
  run apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" ${FUZZ_JOBS:+-j "$FUZZ_JOBS"} --target "${targets[@]/#/fuzz_}"

# Qt and fontconfig keep a few allocations until exit; libFuzzer's own leak check covers each input.
# A freed block waits in a 64 MB quarantine (not 256 MB) before it is reused: still far more than
# one input frees, so a use after free is caught, but an input no longer costs fresh pages for
# every allocation, which on this kind of machine is most of what a small input costs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=64}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}

status=0
for t in "${targets[@]}"; do
  mkdir -p "$BUILD/corpus/$t" "$BUILD/artifacts/$t"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # A target may have no committed seeds (the ToUnicode patcher writes its own when it starts),
  # and git keeps no empty folder: libFuzzer stops on a corpus folder that is not there.
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  echo "== fuzz_$t for ${FUZZ_SECONDS}s"
  if ! "$BUILD/fuzz_$t" "$BUILD/corpus/$t" "${seeds[@]}" "${dict[@]}" \
      -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$BUILD/artifacts/$t/" 2> "$BUILD/fuzz_$t.log"; then
    status=1
    tail -n 60 "$BUILD/fuzz_$t.log"
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$BUILD/fuzz_$t.log" || true
done
exit $status

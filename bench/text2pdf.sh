#!/usr/bin/env bash
# Times ostrelin-text2pdf beside LibreOffice's own text-to-PDF conversion of the same
# 10,000-line Japanese and ASCII log (medians of several runs, and their ratio; the target is
# at most 0.25), then the peak memory of exporting a 100,000-line log beside a 10,000-line one:
# memory is bounded when ten times the lines need less than twice the memory (target ratio <= 2).
#
#   bench/text2pdf.sh BUILD_DIR [RUNS]
#
# BUILD_DIR must hold ostrelin-text2pdf (cmake --build BUILD_DIR --target ostrelin-text2pdf).
# LibreOffice Writer and GNU time are installed here when missing; they serve this benchmark only.
set -euo pipefail
# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"

build=${1:?usage: bench/text2pdf.sh BUILD_DIR [RUNS]}
runs=${2:-5}
tool=$(find "$build" -name ostrelin-text2pdf -type f -perm -u+x | head -n 1)
if [ -z "$tool" ]; then
  echo "ostrelin-text2pdf is not built in $build" >&2
  exit 1
fi

run() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
missing=()
command -v soffice >/dev/null || missing+=(libreoffice-writer)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]} for the benchmark (LibreOffice is large; this takes a while)"
  export DEBIAN_FRONTEND=noninteractive
  run apt-get update -qq
  run apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

# A log like the activity log: attendance lines, program output, Japanese prose, reading
# progress, and lines mixing both scripts, some long enough to wrap.
make_log() {
  awk -v n="$1" 'BEGIN {
    split("出席 離席 着席 読書 予定 作業 日報 報告 月日 一二 人大 今日 明日 天気 晴れ 会議 資料 確認 修正 完了", kanji, " ")
    split("あいうえお かきくけこ さしすせそ たちつてと なにぬねの はひふへほ まみむめも らりるれろ", kana, " ")
    split("alpha ベータ gamma デルタ epsilon 月 日 update ログ check", mixed, " ")
    srand(7)
    for (i = 0; i < n; i++) {
      k = i % 5
      if (k == 0) printf "出席しました。 2024年03月%02d日 09時%02d分%02d秒\n", i % 28 + 1, i % 60, (i * 7) % 60
      else if (k == 1) printf "[%06d] INFO worker-%d: processed %d items in %d.%d ms (ok)\n", i, i % 8, (i * 13) % 1000, i % 97, i % 10
      else if (k == 2) {
        s = ""; m = 2 + int(rand() * 12)
        for (j = 0; j < m; j++) s = s kanji[1 + int(rand() * 20)] kana[1 + int(rand() * 8)]
        print s "。"
      } else if (k == 3) printf "読込 %d ページまで読みました。 progress=%d%% file=/home/taro/文書/本_%d.txt\n", i % 300, i % 100, i % 50
      else {
        s = "Mixed 日本語 and English:"; m = 3 + int(rand() * 10)
        for (j = 0; j < m; j++) s = s " " mixed[1 + int(rand() * 10)]
        print s
      }
    }
  }'
}
make_log 10000 > "$work/log10k.txt"
make_log 100000 > "$work/log100k.txt"

seconds() { # command...: wall-clock seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ours() { "$tool" "$work/log10k.txt" "$work/ours.pdf"; }
lo() {
  soffice -env:UserInstallation="file://$work/lo-profile" --headless --infilter="Text (encoded):UTF8" \
    --convert-to pdf --outdir "$work/lo" "$work/log10k.txt"
}

lo >/dev/null 2>&1 || true # first start builds LibreOffice's profile: not timed
ours_times=() lo_times=()
for _ in $(seq "$runs"); do
  ours_times+=("$(seconds ours)")
  lo_times+=("$(seconds lo)")
done
ours_med=$(printf '%s\n' "${ours_times[@]}" | median)
lo_med=$(printf '%s\n' "${lo_times[@]}" | median)
pages() { pdfinfo "$1" 2>/dev/null | awk '/^Pages:/ { print $2 }'; }

echo "10,000-line log ($(wc -c < "$work/log10k.txt") bytes), $runs runs each:"
printf '  ostrelin-text2pdf       median %6.3f s  (%s pages)  runs: %s\n' "$ours_med" "$(pages "$work/ours.pdf")" "${ours_times[*]}"
printf '  libreoffice --convert   median %6.3f s  (%s pages)  runs: %s\n' "$lo_med" "$(pages "$work/lo/log10k.pdf")" "${lo_times[*]}"
printf '  ratio ours/libreoffice  %.3f  (target <= 0.25)\n' "$(awk -v a="$ours_med" -v b="$lo_med" 'BEGIN { print a / b }')"
ms() { for t in "$@"; do awk -v t="$t" 'BEGIN { printf "%.0f ", t * 1000 }'; done; }
bench_result "PDF export of a 10,000-line log: ostrelin-text2pdf" ms "ratio <= 0.25" "$(ms "${ours_times[@]}")" \
  "libreoffice --convert-to pdf" "$(ms "${lo_times[@]}")"

peak_mb() { # log pdf: peak resident memory of one export, in MB
  /usr/bin/time -f %M -o "$work/time.txt" "$tool" "$1" "$2" >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}
peaks100k=() peaks10k=()
for _ in $(seq "$runs"); do
  peaks100k+=("$(peak_mb "$work/log100k.txt" "$work/ours100k.pdf")")
  peaks10k+=("$(peak_mb "$work/log10k.txt" "$work/ours.pdf")")
done
printf 'peak memory (MB): 100,000-line log (%s pages): %s   10,000-line log: %s\n' \
  "$(pages "$work/ours100k.pdf")" "${peaks100k[*]}" "${peaks10k[*]}"
bench_result "PDF export peak memory, 100,000-line log" MB "ratio <= 2" "${peaks100k[*]}" \
  "ours, 10,000-line log" "${peaks10k[*]}"

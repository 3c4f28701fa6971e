#!/usr/bin/env bash
# Fails when a file includes from a layer above its own or from a sibling feature, or names a
# project header without its folder. The layers, bottom up (docs/architecture.md):
#   base  <-  ui  <-  features (panel, reading, pdf, dircheck, settings, ..., sync)  <-  app
# A feature's logic library (<feature>_core) builds without Widgets; the linker keeps it off ui.
set -euo pipefail
cd "$(dirname "$0")/.."

rank() {
  case "$1" in
    base) echo 0 ;;
    ui) echo 1 ;;
    app) echo 3 ;;
    *) echo 2 ;;
  esac
}

failures=0
fail() {
  echo "$1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  area=${file#src/}
  area=${area%%/*}
  own=$(rank "$area")
  while IFS=: read -r line target; do
    [ -n "$target" ] || continue
    if [[ $target != */* ]]; then
      fail "$file:$line: \"$target\" does not name its folder"
      continue
    fi
    to=${target%%/*}
    if [ ! -d "src/$to" ]; then
      fail "$file:$line: \"$target\" is not under src/"
      continue
    fi
    [ "$to" = "$area" ] && continue
    theirs=$(rank "$to")
    if [ "$theirs" -gt "$own" ]; then
      fail "$file:$line: $area includes \"$target\" from a layer above it"
    elif [ "$theirs" -eq "$own" ]; then
      fail "$file:$line: feature $area includes \"$target\" from the sibling feature $to"
    fi
  done < <(grep -n -o -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "$file" |
           sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
done < <(find src -name '*.cpp' -o -name '*.h' | sort)

# A feature's logic library: no widgets, so nothing from ui either.
for cmake in src/*/CMakeLists.txt; do
  folder=$(dirname "$cmake")
  sources=$(sed -n '/add_library(ostrelin_[a-z]*_core/,/)/p' "$cmake" | tr ' ()' '\n\n\n' |
            grep -E '\.(cpp|h)$' || true)
  for source in $sources; do
    if grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+("ui/|<QtWidgets|<QWidget|<QApplication)' \
         "$folder/$source" >/dev/null; then
      fail "$folder/$source: part of a logic library, but includes widgets"
    fi
  done
done

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) break the layering" >&2
  exit 1
fi
echo "check-layers: every include stays within its layer or reaches below it"

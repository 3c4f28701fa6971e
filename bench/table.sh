#!/usr/bin/env bash
# Turns the RESULT lines that the benchmarks printed (format in bench/resultline.h) into one table:
# every figure as the median of the runs with their spread (min–max), the peer's beside it, the
# ratio ours/peer, the target and whether it is met. Prints it and writes it as Markdown.
#
#   bench/table.sh RESULTS_FILE RUNS [MARKDOWN_FILE]
set -euo pipefail
results=${1:?usage: bench/table.sh RESULTS_FILE RUNS [MARKDOWN_FILE]}
runs=${2:?usage: bench/table.sh RESULTS_FILE RUNS [MARKDOWN_FILE]}
markdown=${3:-/dev/null}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory=$(awk '/^MemTotal/ { printf "%.0f GB", $2 / 1024 / 1024 }' /proc/meminfo)
load=$(cut -d' ' -f1-3 /proc/loadavg)

{
  printf 'Machine: %s, %s cores (nproc), %s memory; load average at the end %s.\n' \
    "$cpu" "$(nproc)" "$memory" "$load"
  printf 'Each figure is the median of %s runs, with the spread (min–max) in brackets; the ratio is ours/peer.\n\n' "$runs"
  awk -F'|' '
    function num(v) {
      if (v == "") return ""
      v += 0
      if (v >= 100) return sprintf("%.0f", v)
      if (v >= 10) return sprintf("%.1f", v)
      if (v >= 1) return sprintf("%.2f", v)
      return sprintf("%.3g", v)
    }
    function figure(med, lo, hi, unit) {
      return num(med) " " unit " (" num(lo) "–" num(hi) ")"
    }
    # Whether `value` meets "<= 2", "< 8", "ratio <= 1.5": the operator and the bound of a target.
    function meets(target, value,   parts, n, op, bound) {
      n = split(target, parts, " ")
      op = parts[n - 1]; bound = parts[n] + 0
      if (op == "<=") return value <= bound
      if (op == "<") return value < bound
      return -1
    }
    BEGIN {
      print "| what | ours | peer | ratio | target | met |"
      print "|---|---|---|---|---|---|"
    }
    $1 == "RESULT" {
      what = $2; unit = $3; target = $11
      if ($4 == "") { printf "| %s | | | | | **no figure** |\n", what; next }
      ours = figure($4, $5, $6, unit)
      peer = ""; ratio = ""
      if ($7 != "") {
        peer = $7 ": " figure($8, $9, $10, unit)
        if ($8 + 0 > 0) ratio = sprintf("%.2f", $4 / $8)
      }
      met = "—"
      if (target != "-" && target != "") {
        value = target ~ /^ratio/ ? ratio : $4
        ok = value == "" ? -1 : meets(target, value + 0)
        met = ok == 1 ? "yes" : ok == 0 ? "**no**" : "?"
      } else {
        target = "—"
      }
      printf "| %s | %s | %s | %s | %s | %s |\n", what, ours, peer, ratio == "" ? "—" : ratio, target, met
    }
  ' "$results"
} | tee "$markdown"

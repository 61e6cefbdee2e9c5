#!/usr/bin/env bash
# busmeter against `wc -l` over the same logs, in the same run, from the page
# cache, single-threaded, and the ratio of their speeds (the goal: busmeter at
# no less than a quarter of wc -l's); lines per second, and busmeter's peak
# memory for a log of a tenth and of the whole size, which must be the same: a
# log is streamed, never held.
# The two programs run in turns, seven rounds of one run each: a machine
# whose speed drifts (other work on its cores, its clock) slows both runs of a
# round alike, so that the median of the rounds' ratios holds steadier than
# a ratio of two medians taken apart. Each time shown is the median of its
# program's seven runs.
# Two logs of LINES lines (default 10^7; see busmeter_bench_helper.cpp):
# "traffic", periodic frames as a vehicle bus carries them, and "random",
# every frame drawn anew, which defeats busmeter's memo of recent frames.
# Usage: bench/run-busmeter-bench.sh [BUILD_DIR] [LINES]
set -euo pipefail
build=${1:-build}
lines=${2:-10000000}
helper=$build/bench/busmeter_bench_helper
meter=$build/src/busmeter/busmeter
for program in "$helper" "$meter"; do
  [ -x "$program" ] || { echo "run-busmeter-bench: $program is missing" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "SECONDS PEAK_KB" of one run, its output dropped.
measure() {
  "$helper" run "$@" 2>&1 >/dev/null | tail -n 1
}

ROUNDS=7

# The middle of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf "%-8s %10s %12s %10s %10s %14s %8s\n" log lines "wc -l (s)" "busmeter" ratio "lines/s" goal
for kind in traffic random; do
  log=$scratch/$kind.log
  "$helper" log "$kind" "$lines" "$log"
  cat "$log" >/dev/null  # into the page cache
  : >"$scratch/rounds"
  for _ in $(seq "$ROUNDS"); do
    read -r wc_s _ < <(measure wc -l "$log")
    read -r meter_s meter_kb < <(measure "$meter" -b 500k "$log")
    echo "$wc_s $meter_s $meter_kb" >>"$scratch/rounds"
  done
  wc_s=$(cut -d' ' -f1 "$scratch/rounds" | median)
  meter_s=$(cut -d' ' -f2 "$scratch/rounds" | median)
  ratio=$(awk '{ print $1 / $2 }' "$scratch/rounds" | median)
  awk -v kind="$kind" -v n="$lines" -v w="$wc_s" -v b="$meter_s" -v ratio="$ratio" 'BEGIN {
    printf "%-8s %10d %12.3f %10.3f %10.3f %14.0f %8s\n", kind, n, w, b, ratio, n / b,
           (ratio >= 0.25 ? "met" : "missed")
  }'
  cut -d' ' -f3 "$scratch/rounds" | sort -n | tail -n 1 >"$scratch/$kind.kb"
done

# Peak memory at two sizes: the whole traffic log, and its first tenth.
head -n $((lines / 10)) "$scratch/traffic.log" >"$scratch/tenth.log"
read -r _ tenth_kb < <(measure "$meter" -b 500k "$scratch/tenth.log")
echo "busmeter peak RSS: $tenth_kb KB for $((lines / 10)) lines, $(cat "$scratch/traffic.kb") KB for $lines lines"

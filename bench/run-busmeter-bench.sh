#!/usr/bin/env bash
# busmeter against `wc -l` over the same logs, in the same run, from the page
# cache, and against a baseline busmeter (another build's, main's say) when
# one is given: the ratios of their speeds (the goals: busmeter at no less
# than a quarter of wc -l's, and at no less than 0.9 of the baseline's), the
# lines per second, and busmeter's peak memory for a log of a tenth and of
# the whole size, which must be the same: a log is streamed, never held.
# The programs run in turns, seven rounds of one run each: a machine whose
# speed drifts (other work on its cores, its clock) slows every run of a
# round alike, so that the median of the rounds' ratios holds steadier than
# a ratio of two medians taken apart. Each time shown is the median of its
# program's seven runs.
# Two logs of LINES lines (default 10^7; see busmeter_bench_helper.cpp):
# "traffic", periodic frames as a vehicle bus carries them, and "random",
# every frame drawn anew, which defeats busmeter's memo of recent frames.
# Then the traffic log compressed with xz in blocks (xz -0 -T), read with one
# decoder thread and with -j THREADS (default 4), against xzcat | wc -l.
# Usage: bench/run-busmeter-bench.sh [BUILD_DIR] [LINES] [BASELINE_BUSMETER]
set -euo pipefail
build=${1:-build}
lines=${2:-10000000}
baseline=${3:-}
threads=${BUSMETER_BENCH_THREADS:-4}
helper=$build/bench/busmeter_bench_helper
meter=$build/src/busmeter/busmeter
for program in "$helper" "$meter" ${baseline:+"$baseline"}; do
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

printf "%-8s %10s %10s %10s %9s %14s %8s" log lines "wc -l (s)" "busmeter" "to wc -l" "lines/s" goal
[ -n "$baseline" ] && printf " %10s %9s %8s" "baseline" "to it" goal
printf "\n"
for kind in traffic random; do
  log=$scratch/$kind.log
  "$helper" log "$kind" "$lines" "$log"
  cat "$log" >/dev/null  # into the page cache
  : >"$scratch/rounds"
  for _ in $(seq "$ROUNDS"); do
    read -r wc_s _ < <(measure wc -l "$log")
    read -r meter_s meter_kb < <(measure "$meter" -b 500k "$log")
    base_s=0
    if [ -n "$baseline" ]; then
      read -r base_s _ < <(measure "$baseline" -b 500k "$log")
    fi
    echo "$wc_s $meter_s $meter_kb $base_s" >>"$scratch/rounds"
  done
  wc_s=$(cut -d' ' -f1 "$scratch/rounds" | median)
  meter_s=$(cut -d' ' -f2 "$scratch/rounds" | median)
  ratio=$(awk '{ print $1 / $2 }' "$scratch/rounds" | median)
  awk -v kind="$kind" -v n="$lines" -v w="$wc_s" -v b="$meter_s" -v ratio="$ratio" 'BEGIN {
    printf "%-8s %10d %10.3f %10.3f %9.3f %14.0f %8s", kind, n, w, b, ratio, n / b,
           (ratio >= 0.25 ? "met" : "missed")
  }'
  if [ -n "$baseline" ]; then
    base_s=$(cut -d' ' -f4 "$scratch/rounds" | median)
    to_base=$(awk '{ print $4 / $2 }' "$scratch/rounds" | median)
    awk -v b="$base_s" -v r="$to_base" 'BEGIN {
      printf " %10.3f %9.3f %8s", b, r, (r >= 0.9 ? "met" : "missed")
    }'
  fi
  printf "\n"
  cut -d' ' -f3 "$scratch/rounds" | sort -n | tail -n 1 >"$scratch/$kind.kb"
done

# The traffic log in xz blocks: one decoder thread, then several.
xz -0 -T "$threads" -c "$scratch/traffic.log" >"$scratch/traffic.log.xz"
: >"$scratch/rounds"
for _ in $(seq "$ROUNDS"); do
  # shellcheck disable=SC2016  # $1 is the inner shell's, given to it as an argument
  read -r cat_s _ < <(measure sh -c 'xzcat -T1 "$1" | wc -l' sh "$scratch/traffic.log.xz")
  read -r one_s _ < <(measure "$meter" -b 500k -j 1 "$scratch/traffic.log.xz")
  read -r many_s many_kb < <(measure "$meter" -b 500k -j "$threads" "$scratch/traffic.log.xz")
  echo "$cat_s $one_s $many_s $many_kb" >>"$scratch/rounds"
done
cat_s=$(cut -d' ' -f1 "$scratch/rounds" | median)
one_s=$(cut -d' ' -f2 "$scratch/rounds" | median)
many_s=$(cut -d' ' -f3 "$scratch/rounds" | median)
many_kb=$(cut -d' ' -f4 "$scratch/rounds" | sort -n | tail -n 1)
awk -v n="$lines" -v c="$cat_s" -v o="$one_s" -v m="$many_s" -v t="$threads" -v kb="$many_kb" 'BEGIN {
  printf "traffic.xz: xzcat -T1 | wc -l %.3f s; busmeter -j 1 %.3f s (%.0f lines/s), -j %d %.3f s (%.0f lines/s, %.2fx, peak %d KB)\n",
         c, o, n / o, t, m, n / m, o / m, kb
}'

# Peak memory at two sizes: the whole traffic log, and its first tenth.
head -n $((lines / 10)) "$scratch/traffic.log" >"$scratch/tenth.log"
read -r _ tenth_kb < <(measure "$meter" -b 500k "$scratch/tenth.log")
echo "busmeter peak RSS: $tenth_kb KB for $((lines / 10)) lines, $(cat "$scratch/traffic.kb") KB for $lines lines"

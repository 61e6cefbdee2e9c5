#!/usr/bin/env bash
# busmeter's readers of log formats alone, each against the library under it
# doing no more than its own part, over the same FRAMES classic frames
# (default 10^7), from the page cache, in seven rounds of one run each (see
# run-busmeter-bench.sh for why rounds): a pcap capture read by busmeter's
# pcap reader against libpcap alone (pcap_next_ex over every record), and a
# BLF log of zlib containers read by the BLF reader against inflating its
# containers alone with zlib, which bounds it (the goal: 0.8 of that speed
# or more). Then the readers' peak memory for a tenth of each file and for
# the whole, which must be the same: a log is streamed, never held.
# Usage: bench/run-format-bench.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-10000000}
helper=$build/bench/format_bench_helper
runner=$build/bench/busmeter_bench_helper
for program in "$helper" "$runner"; do
  [ -x "$program" ] || { echo "run-format-bench: $program is missing" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "SECONDS PEAK_KB" of one run, its output dropped.
measure() {
  "$runner" run "$helper" "$@" 2>&1 >/dev/null | tail -n 1
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ROUNDS=7
printf "%-6s %10s %-8s %10s %10s %8s %14s %8s\n" file frames baseline "base (s)" "reader" ratio \
       "frames/s" goal
for kind in pcap blf; do
  file=$scratch/frames.$kind
  "$helper" "$kind" "$frames" "$file"
  "$helper" "$kind" $((frames / 10)) "$scratch/tenth.$kind"
  cat "$file" >/dev/null  # into the page cache
  baseline=libpcap
  goal=""
  if [ "$kind" = blf ]; then
    baseline=inflate
    goal=0.8
  fi
  : >"$scratch/rounds"
  for _ in $(seq "$ROUNDS"); do
    read -r base_s _ < <(measure "$baseline" "$file")
    read -r reader_s reader_kb < <(measure read "$file")
    echo "$base_s $reader_s $reader_kb" >>"$scratch/rounds"
  done
  base_s=$(cut -d' ' -f1 "$scratch/rounds" | median)
  reader_s=$(cut -d' ' -f2 "$scratch/rounds" | median)
  ratio=$(awk '{ print $1 / $2 }' "$scratch/rounds" | median)
  awk -v kind="$kind" -v n="$frames" -v base="$baseline" -v b="$base_s" -v r="$reader_s" \
      -v ratio="$ratio" -v goal="$goal" 'BEGIN {
    printf "%-6s %10d %-8s %10.3f %10.3f %8.3f %14.0f %8s\n", kind, n, base, b, r, ratio, n / r,
           (goal == "" ? "-" : (ratio >= goal ? "met" : "missed"))
  }'
  whole_kb=$(cut -d' ' -f3 "$scratch/rounds" | sort -n | tail -n 1)
  read -r _ tenth_kb < <(measure read "$scratch/tenth.$kind")
  echo "$kind reader peak RSS: $tenth_kb KB for $((frames / 10)) frames, $whole_kb KB for $frames frames"
done

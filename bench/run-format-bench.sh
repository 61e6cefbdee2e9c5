#!/usr/bin/env bash
# busmeter on logs of other formats, over the same FRAMES classic frames
# (default 10^7), from the page cache, in seven rounds of one run each (see
# run-busmeter-bench.sh for why rounds), in one run of this script:
#   - busmeter on a pcap capture against busmeter on the same frames in
#     compact form (the goal: 0.8 of its frames per second or more; the two
#     outputs must be the same, byte for byte), and the pcap reader alone
#     against libpcap alone (pcap_next_ex over every record);
#   - busmeter on a BLF log of zlib containers against inflating its
#     containers alone with zlib, which bounds it (the goal: 0.8 of that
#     speed or more), and the BLF reader alone against the same.
# Then busmeter's peak memory for a tenth of each file and for the whole,
# which must be the same: a log is streamed, never held.
# Usage: bench/run-format-bench.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
build=${1:-build}
frames=${2:-10000000}
helper=$build/bench/format_bench_helper
runner=$build/bench/busmeter_bench_helper
busmeter=$build/src/busmeter/busmeter
for program in "$helper" "$runner" "$busmeter"; do
  [ -x "$program" ] || { echo "run-format-bench: $program is missing" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# "SECONDS PEAK_KB" of one run, its output dropped.
measure() {
  "$runner" run "$@" 2>&1 >/dev/null | tail -n 1
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ROUNDS=7
# The files are named so that busmeter names the capture's interface as the
# compact log names it (frames.0).
"$helper" pcap "$frames" "$scratch/frames.pcap"
"$helper" compact "$frames" "$scratch/frames.log"
"$helper" blf "$frames" "$scratch/frames.blf"
"$helper" pcap $((frames / 10)) "$scratch/tenth.pcap"
"$helper" blf $((frames / 10)) "$scratch/tenth.blf"
cat "$scratch"/frames.* >/dev/null  # into the page cache
meter=("$busmeter" -b 500k)
"${meter[@]}" "$scratch/frames.pcap" >"$scratch/pcap.out"
"${meter[@]}" "$scratch/frames.log" >"$scratch/compact.out"
cmp -s "$scratch/pcap.out" "$scratch/compact.out" ||
  { echo "run-format-bench: busmeter's output of the capture is not that of its compact form" >&2; exit 1; }

printf "%-22s %-26s %9s %9s %7s %14s %6s\n" run baseline "base (s)" "run (s)" ratio frames/s goal
# row NAME BASELINE GOAL RUN... -- BASE...: the rounds, each the baseline
# then the run; the median of the rounds' ratios of their speeds.
row() {
  local name=$1 baseline=$2 goal=$3
  shift 3
  local run=() base=()
  while [ "$1" != -- ]; do run+=("$1"); shift; done
  shift
  base=("$@")
  : >"$scratch/rounds"
  for _ in $(seq "$ROUNDS"); do
    read -r base_s _ < <(measure "${base[@]}")
    read -r run_s run_kb < <(measure "${run[@]}")
    echo "$base_s $run_s $run_kb" >>"$scratch/rounds"
  done
  local b r ratio
  b=$(cut -d' ' -f1 "$scratch/rounds" | median)
  r=$(cut -d' ' -f2 "$scratch/rounds" | median)
  ratio=$(awk '{ print $1 / $2 }' "$scratch/rounds" | median)
  awk -v name="$name" -v n="$frames" -v base="$baseline" -v b="$b" -v r="$r" \
      -v ratio="$ratio" -v goal="$goal" 'BEGIN {
    printf "%-22s %-26s %9.3f %9.3f %7.3f %14.0f %6s\n", name, base, b, r, ratio, n / r,
           (goal == "" ? "-" : (ratio >= goal ? "met" : "MISSED"))
  }'
}
row "busmeter pcap" "busmeter, compact log" 0.8 "${meter[@]}" "$scratch/frames.pcap" -- \
    "${meter[@]}" "$scratch/frames.log"
row "pcap reader alone" "libpcap alone" "" "$helper" read "$scratch/frames.pcap" -- \
    "$helper" libpcap "$scratch/frames.pcap"
row "busmeter BLF" "zlib's inflation alone" 0.8 "${meter[@]}" "$scratch/frames.blf" -- \
    "$helper" inflate "$scratch/frames.blf"
row "BLF reader alone" "zlib's inflation alone" "" "$helper" read "$scratch/frames.blf" -- \
    "$helper" inflate "$scratch/frames.blf"

for kind in pcap blf; do
  read -r _ whole_kb < <(measure "${meter[@]}" "$scratch/frames.$kind")
  read -r _ tenth_kb < <(measure "${meter[@]}" "$scratch/tenth.$kind")
  echo "busmeter $kind peak RSS: $tenth_kb KB for $((frames / 10)) frames, $whole_kb KB for $frames frames"
done

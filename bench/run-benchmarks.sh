#!/usr/bin/env bash
# Runs the benchmark programs of a build tree and prints, per case in the
# order the program registers them, our time, the baseline's time measured in
# the same run, and the speed-up; then the size of each library; then busmeter
# against wc -l (run-busmeter-bench.sh); then, in the test machine,
# echoprobe's echo rate against a minimal loop. A benchmark that
# is missing or fails, or a case without its baseline, ends the run with its
# message and status 1.
# Usage: bench/run-benchmarks.sh [BUILD_DIR] [BENCHMARK_PROGRAM...]
#   Programs named run alone: no sizes, no test machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
programs=("$@")
all=0
if [ ${#programs[@]} -eq 0 ]; then
  all=1
  programs=("$build"/bench/{compact_print_bench,long_listing_bench,parse_bench,bitmeter_bench})
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "run-benchmarks: $*" >&2
  exit 1
}

for program in "${programs[@]}"; do
  name=$(basename "$program")
  [ -x "$program" ] ||
    fail "$program is missing (build with -DECHOPROBE_BUILD_BENCHMARKS=ON)"
  echo "== $name"
  if ! "$program" --benchmark_format=csv --benchmark_repetitions=5 \
                  --benchmark_report_aggregates_only=true >"$scratch/csv" 2>"$scratch/log"; then
    cat "$scratch/log" >&2
    fail "$name failed"
  fi
  awk -F, -v program="$name" '
    function give_up(why) { print program ": " why > "/dev/stderr"; failed = 1; exit 1 }
    NR == 1 { next }
    $9 == "true" { line = $0; gsub(/"/, "", line); sub(/,+true,/, " failed: ", line); give_up(line) }
    $1 ~ /_median"?$/ {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      n = split(name, part, "/"); side = part[n]
      key = substr(name, 1, length(name) - length(side) - 1)
      if (!(key in unit)) order[++cases] = key
      ns[key, side] = $4; unit[key] = $5
    }
    END {
      if (failed) exit 1
      if (cases == 0) give_up("no case measured")
      for (i = 1; i <= cases; ++i)
        if (!((order[i], "ours") in ns) || !((order[i], "baseline") in ns))
          give_up(order[i] " has no ours/baseline pair")
      printf "%-44s %12s %12s %9s\n", "case", "ours", "baseline", "speed-up"
      for (i = 1; i <= cases; ++i) {
        k = order[i]
        printf "%-44s %9.1f %s %9.1f %s %8.1fx\n", k, ns[k, "ours"], unit[k],
               ns[k, "baseline"], unit[k], ns[k, "baseline"] / ns[k, "ours"]
      }
    }' "$scratch/csv"
done
[ $all = 1 ] || exit 0

# What each library adds to a program that links all of it, per object.
echo "== library sizes (bytes)"
printf "%-36s %8s %8s %8s\n" object text data bss
for library in cantext bitmeter; do
  archive=$build/lib$library.a
  [ -f "$archive" ] || fail "$archive is missing"
  size "$archive" | awk -v library="lib$library.a" '
    NR > 1 {
      printf "%-36s %8d %8d %8d\n", library "(" $6 ")", $1, $2, $3
      text += $1; data += $2; bss += $3
    }
    END { printf "%-36s %8d %8d %8d\n", library, text, data, bss }'
done

# busmeter against wc -l over logs of 10^7 lines, where it is built.
if [ -x "$build/src/busmeter/busmeter" ]; then
  echo "== busmeter against wc -l (logs of 10^7 lines, about 40 s)"
  "$here/run-busmeter-bench.sh" "$build"
  echo "== busmeter's pcap and BLF readers against libpcap and zlib alone (10^7 frames, about 25 s)"
  "$here/run-format-bench.sh" "$build"
fi

# echoprobe against a blocking loop, in the test machine.
[ -x "$build/bench/echo_loop" ] ||
  fail "$build/bench/echo_loop is missing (it comes with the program, linked statically)"
echo "== echoprobe echoes (test machines: vcan and two emulated controllers, about 6 min)"
"$here/run-echo-bench.sh" "$build"

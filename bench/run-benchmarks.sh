#!/usr/bin/env bash
# Runs the benchmark programs of a build tree and prints, per case, our time,
# the baseline's time measured in the same run, and the speed-up.
# Usage: bench/run-benchmarks.sh [BUILD_DIR] [BENCHMARK_PROGRAM...]
set -euo pipefail
build=${1:-build}
shift || true
programs=("$@")
all=0
if [ ${#programs[@]} -eq 0 ]; then
  all=1
  mapfile -t programs < <(find "$build/bench" -maxdepth 1 -type f -perm -u+x -name '*_bench' | sort)
fi
for program in "${programs[@]}"; do
  echo "== $(basename "$program")"
  "$program" --benchmark_format=csv --benchmark_repetitions=5 \
             --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '
      $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        n = split(name, part, "/"); side = part[n]
        key = substr(name, 1, length(name) - length(side) - 1)
        ns[key, side] = $4; unit[key] = $5; keys[key] = 1
      }
      END {
        printf "%-44s %12s %12s %9s\n", "case", "ours", "baseline", "speed-up"
        for (k in keys)
          if ((k, "ours") in ns && (k, "baseline") in ns)
            printf "%-44s %9.1f %s %9.1f %s %8.1fx\n", k, ns[k, "ours"], unit[k],
                   ns[k, "baseline"], unit[k], ns[k, "baseline"] / ns[k, "ours"]
      }'
done

# echoprobe against a blocking loop, in the test machine.
if [ $all = 1 ] && [ -x "$build/bench/echo_loop" ]; then
  echo "== echoprobe echoes (test machine: vcan and an emulated controller, about 70 s)"
  "$(dirname "$0")/run-echo-bench.sh" "$build"
fi

#!/usr/bin/env bash
# echoprobe's verified echoes per second against a minimal blocking
# write/read loop (echo_loop.c), both on one virtual can0 in one boot of the
# test machine (Debian's kernel under QEMU software emulation).
# echoprobe's figure is the rate of its own last status line.
# Usage: bench/run-echo-bench.sh [BUILD_DIR] [SECONDS]   (per run; default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-5}
out=$(mktemp)
job=$(mktemp)
trap 'rm -f "$out" "$job"' EXIT

cat >"$job" <<JOB
modload can-raw && modload vcan &&
ip link add dev can0 type vcan && ip link set can0 up || exit 1
# Loop and echoprobe take turns, the loop first and last: each side's figure
# is the mean of its runs, so a drift of the emulated machine evens out.
for round in 1 2; do
    /bin/echo_loop $seconds
    /bin/echoprobe >/tmp/probe.out 2>&1 &
    sleep $((seconds + 2)).5
    kill \$!
    echo "probe \$(grep '^can0: ' /tmp/probe.out | tail -n 1)"
done
/bin/echo_loop $seconds
JOB

"$top/test/kernel/vm" --job "$job" --add "$build/echoprobe" --add "$build/bench/echo_loop" \
    --modules "can-raw vcan" --out "$out" >/dev/null
awk '
    $1 == "loop" { loop += $4; loops++; printf "blocking loop, run %d: %6d echoes/s\n", loops, $4 }
    $1 == "probe" { probe += $5; probes++; printf "echoprobe, run %d:     %6d echoes/s (%s sent, %s verified)\n", probes, $5, $3, $4 }
    END {
        if (!loops || !probes) { print "benchmark incomplete"; exit 1 }
        loop /= loops; probe /= probes
        printf "%-40s %12s %12s %7s\n", "case (means of the runs)", "echoprobe", "loop", "ratio"
        printf "%-40s %9d /s %9d /s %7.2f  (goal >= 0.25)\n", "verified echoes, vcan, QEMU emulation",
               probe, loop, probe / loop
    }' "$out"

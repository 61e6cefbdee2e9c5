#!/usr/bin/env bash
# echoprobe's verified echoes per second against a minimal blocking
# write/read loop (echo_loop.c), both on one virtual can0 in one boot of the
# test machine (Debian's kernel under QEMU software emulation).
# echoprobe's figure is the rate of its own last status line.
# Usage: bench/run-echo-bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-6}
out=$(mktemp)
job=$(mktemp)
trap 'rm -f "$out" "$job"' EXIT

cat >"$job" <<JOB
modload can-raw && modload vcan &&
ip link add dev can0 type vcan && ip link set can0 up || exit 1
# Loop, echoprobe, loop: the baseline is the mean of the runs around it.
/bin/echo_loop $seconds
/bin/echoprobe >/tmp/probe.out 2>&1 &
sleep $((seconds + 2)).5
kill \$!
echo "probe \$(grep '^can0: ' /tmp/probe.out | tail -n 1)"
/bin/echo_loop $seconds
JOB

"$top/test/kernel/vm" --job "$job" --add "$build/echoprobe" --add "$build/bench/echo_loop" \
    --modules "can-raw vcan" --out "$out" >/dev/null
awk '
    $1 == "loop" { loop += $4; loops++; printf "blocking loop run %d: %d echoes/s\n", loops, $4 }
    $1 == "probe" { probe = $5; printf "echoprobe:            %d echoes/s (tx %s, rx %s)\n", $5, $3, $4 }
    END {
        if (!loops || probe == "") { print "benchmark incomplete"; exit 1 }
        loop /= loops
        printf "%-44s %12s %12s %9s\n", "case", "echoprobe", "loop", "ratio"
        printf "%-44s %9d /s %9d /s %8.2f  (goal >= 0.25)\n", "verified echoes, vcan, QEMU emulation",
               probe, loop, probe / loop
    }' "$out"

#!/usr/bin/env bash
# echoprobe's verified echoes per second against a minimal blocking
# write/read loop (echo_loop.c) on can0, in one boot of the test machine
# (Debian's kernel under QEMU software emulation) per kind of can0: a virtual
# one (vcan), and an emulated SJA1000 controller whose driver echoes a frame
# once it is sent (test/kernel/controller-vm, can1 on the same bus).
# echoprobe's figure is the rate of its own last status line.
# Usage: bench/run-echo-bench.sh [BUILD_DIR] [SECONDS]   (per run; default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-5}
out=$(mktemp)
job=$(mktemp)
summary=$(mktemp)
trap 'rm -f "$out" "$job" "$summary"' EXIT

# measure LABEL GOAL MACHINE SETUP [VM ARGUMENTS...]: the runs in one boot
# of test/kernel/MACHINE once the guest commands SETUP have made can0; prints
# each run and adds the means, and the goal if there is one, to the summary.
measure() {
    local label=$1 goal=$2 machine=$3 setup=$4
    shift 4
    cat >"$job" <<JOB
$setup || exit 1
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
    "$top/test/kernel/$machine" --job "$job" --add "$build/echoprobe" \
        --add "$build/bench/echo_loop" --out "$out" "$@" >/dev/null
    echo "-- $label"
    awk -v label="$label" -v goal="$goal" -v summary="$summary" '
        $1 == "loop" { loop += $4; loops++; printf "blocking loop, run %d: %6d echoes/s\n", loops, $4 }
        $1 == "probe" { probe += $5; probes++; printf "echoprobe, run %d:     %6d echoes/s (%s sent, %s verified)\n", probes, $5, $3, $4 }
        END {
            if (!loops || !probes) { print "benchmark incomplete"; exit 1 }
            loop /= loops; probe /= probes
            printf "%-40s %9d /s %9d /s %7.2f%s\n", label, probe, loop, probe / loop,
                   goal == "" ? "" : "  (goal >= " goal ")" >>summary
        }' "$out"
}

measure "verified echoes, vcan" 0.25 vm \
    "modload can-raw && modload vcan && ip link add dev can0 type vcan && ip link set can0 up" \
    --modules "can-raw vcan"
can_link=$build/test/kernel/can_link
if [ -x "$can_link" ]; then
    measure "verified echoes, SJA1000 controller" "" controller-vm \
        "modload can-raw && modload kvaser-pci &&
         can_link can0 bitrate 500000 up && can_link can1 bitrate 500000 up" \
        --add "$can_link"
else
    echo "-- the emulated controller is left out: it needs $can_link (build the tests)"
fi
printf "%-40s %12s %12s %7s\n" "case (means of the runs, QEMU emulation)" "echoprobe" "loop" "ratio"
cat "$summary"

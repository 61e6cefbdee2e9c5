#!/usr/bin/env bash
# echoprobe's verified echoes per second against a minimal blocking
# write/read loop (echo_loop.c), both on one virtual can0 in one boot of the
# test machine (Debian's kernel under QEMU software emulation): one frame in
# flight with its poll backend (goal: 0.9 of the loop at least) and with
# libev's epoll backend (LIBEV_FLAGS=4, what it used before), a window of
# eight frames in flight (-W 8; goal: 1.05 times the loop at least), with CAN
# FD frames (-f) against the loop's FD mode, and with the error-frame socket
# and the summary's echo times (-e -s) against its plain runs (goal: at most
# 5 % slower; eight pairs of 3-second runs, their order alternating, as the
# emulated machine's speed drifts). echoprobe's figure is the rate of its own
# last status line. A second boot measures the same, less CAN FD, on an
# emulated SJA1000 controller (test/kernel/controller-vm), whose driver
# echoes a frame once it is sent; a third the same, CAN FD included, on an
# emulated CTU CAN FD controller (test/kernel/ctucanfd-vm), and sets its
# classic rate beside the SJA1000's. (On a real bus a window's gain is the
# bus time it fills; QEMU models none.)
# Then, on the host when strace is installed, the system calls per frame of
# echoprobe's exchange over a socket pair, with one frame in flight and with
# a window of eight, for each backend.
# Usage: bench/run-echo-bench.sh [BUILD_DIR] [SECONDS]   (per run; default 5)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
seconds=${2:-5}
out=$(mktemp)
job=$(mktemp)
trace=$(mktemp)
summary=$(mktemp)
rates=$(mktemp)
trap 'rm -f "$out" "$job" "$trace" "$summary" "$rates"' EXIT

# write_job SETUP [fd]: the guest job. SETUP (guest commands) makes can0;
# then the loop and echoprobe with each backend take turns, and with fd the
# CAN FD runs follow.
write_job() {
    cat >"$job" <<JOB
$1 || exit 1
# TAG COMMAND...: echoprobe for the seconds of a loop run and its 2.5 s of
# delay before the first status line; prints its last status line.
probe() {
    tag=\$1
    shift
    "\$@" >/tmp/probe.out 2>&1 &
    sleep $((seconds + 2)).5
    kill \$!
    echo "\$tag \$(grep -E '^can0: [0-9]+ [0-9]+ -?[0-9]+\$' /tmp/probe.out | tail -n 1)"
}
# Loop and echoprobe take turns, the loop first and last: each side's figure
# is the mean of its runs, so a drift of the emulated machine evens out.
for round in 1 2; do
    /bin/echo_loop $seconds
    probe poll /bin/echoprobe
    probe window /bin/echoprobe -W 8
    probe epoll env LIBEV_FLAGS=4 /bin/echoprobe
done
/bin/echo_loop $seconds
# TAG COMMAND...: the same, its rate at 3 s.
short() {
    tag=\$1
    shift
    "\$@" >/tmp/probe.out 2>&1 &
    sleep 3.3
    kill \$!
    echo "\$tag \$(grep -E '^can0: [0-9]+ [0-9]+ -?[0-9]+\$' /tmp/probe.out | tail -n 1)"
}
for round in 1 2 3 4 5 6 7 8; do
    if [ \$((round % 2)) = 1 ]; then
        short pair-plain /bin/echoprobe
        short pair-es /bin/echoprobe -e -s
    else
        short pair-es /bin/echoprobe -e -s
        short pair-plain /bin/echoprobe
    fi
done
JOB
    if [ "${2:-}" = fd ]; then
        cat >>"$job" <<JOB
/bin/echo_loop $seconds fd
probe fd /bin/echoprobe -f
/bin/echo_loop $seconds fd
JOB
    fi
}

# report WHERE GOAL WINDOW-GOAL: prints the runs of the job's output, and
# adds the rows of their means to the summary (GOAL beside the default
# backend's row, WINDOW-GOAL beside -W 8's) and echoprobe's mean with the
# default backend to the rates ("WHERE RATE").
report() {
    echo "-- $1"
    awk -v where="$1" -v goal="$2" -v window_goal="${3:-}" -v summary="$summary" -v rates="$rates" '
        function mean(sum, n) { return n ? sum / n : 0 }
        function row(what, probe, loop, goal) {
            printf "%-52s %9d /s %9d /s %7.2f%s\n", "verified echoes, " where ", " what, probe, loop,
                   loop ? probe / loop : 0, goal >>summary
        }
        function run(what, n, rate) { printf "%-28s %6d echoes/s", sprintf("%s, run %d:", what, n), rate }
        $1 == "loop" { loop += $4; loops++; run("blocking loop", loops, $4); print "" }
        $1 == "loop-fd" { loopfd += $4; loopfds++; run("blocking loop, FD", loopfds, $4); print "" }
        $1 == "pair-plain" { plain[++plains] = $5 }
        $1 == "pair-es" { es[++ess] = $5 }
        $1 == "poll" || $1 == "window" || $1 == "epoll" || $1 == "fd" {
            rate[$1] += $5; runs[$1]++
            run("echoprobe, " $1, runs[$1], $5)
            printf " (%s sent, %s verified)\n", $3, $4
        }
        END {
            if (!loops || !runs["poll"] || !runs["window"] || !runs["epoll"] || !loopfds != !runs["fd"]) {
                print "benchmark incomplete"
                exit 1
            }
            row("poll (the default)", mean(rate["poll"], runs["poll"]), mean(loop, loops),
                goal == "" ? "" : "  (goal >= " goal ")")
            printf "%s %d\n", where, mean(rate["poll"], runs["poll"]) >>rates
            row("-W 8, poll", mean(rate["window"], runs["window"]), mean(loop, loops),
                window_goal == "" ? "" : "  (goal >= " window_goal ")")
            row("epoll (LIBEV_FLAGS=4)", mean(rate["epoll"], runs["epoll"]), mean(loop, loops), "")
            if (plains && plains == ess) {
                # The mean of each side, and the median of the ratio of each pair.
                for (i = 1; i <= ess; i++) {
                    printf "echoprobe -e -s against plain, pair %d: %6d / %6d echoes/s\n", i, es[i], plain[i]
                    sp += plain[i]; se += es[i]; ratio[i] = plain[i] ? es[i] / plain[i] : 0
                }
                for (i = 1; i <= ess; i++) for (j = i + 1; j <= ess; j++) if (ratio[j] < ratio[i]) { t = ratio[i]; ratio[i] = ratio[j]; ratio[j] = t }
                median = ess % 2 ? ratio[(ess + 1) / 2] : (ratio[ess / 2] + ratio[ess / 2 + 1]) / 2
                printf "%-52s %9d /s %9d /s %7.2f  (median of the pairs %.2f; goal >= 0.95)\n",
                       "verified echoes, " where ", -e -s against plain", se / ess, sp / plains,
                       sp ? se / sp : 0, median >>summary
            }
            if (runs["fd"])
                row("CAN FD (-f), poll", mean(rate["fd"], runs["fd"]), mean(loopfd, loopfds), "")
        }' "$out"
}

write_job "modload can-raw && modload vcan &&
ip link add dev can0 type vcan && ip link set can0 up" fd
"$top/test/kernel/vm" --job "$job" --add "$build/echoprobe" --add "$build/bench/echo_loop" \
    --modules "can-raw vcan" --out "$out" >/dev/null
report vcan 0.90 1.05

# The same on an emulated SJA1000 controller, can1 on its bus: can0's driver
# echoes a frame once the controller has sent it. No CAN FD there.
can_link=$build/test/kernel/can_link
if [ -x "$can_link" ]; then
    write_job "modload can-raw && modload kvaser-pci &&
can_link can0 bitrate 500000 up && can_link can1 bitrate 500000 up"
    "$top/test/kernel/controller-vm" --job "$job" --add "$build/echoprobe" \
        --add "$build/bench/echo_loop" --add "$can_link" --out "$out" >/dev/null
    report SJA1000 ""

    # The same on the two cores of an emulated CTU CAN FD card, links in FD
    # mode, with CAN FD frames too (the machine builds the driver's modules
    # into its cache on its first boot).
    write_job "modload can-raw && modload ctucanfd-pci &&
can_link can0 fd 500000 2000000 up && can_link can1 fd 500000 2000000 up" fd
    "$top/test/kernel/ctucanfd-vm" --job "$job" --add "$build/echoprobe" \
        --add "$build/bench/echo_loop" --add "$can_link" --out "$out" >/dev/null
    report "CTU CAN FD" ""
else
    echo "-- the emulated controllers need $can_link (build the tests)"
fi
printf "%-52s %12s %12s %7s\n" "case (means of the runs)" "echoprobe" "loop" "ratio"
cat "$summary"
# Classic frames, echoprobe's default backend, one driver against the other.
awk '{ rate[$1 == "CTU" ? "ctu" : $1] = $NF }
     rate["ctu"] && rate["SJA1000"] {
         printf "%-52s %9d /s %9d /s %7.2f\n", "classic echoes, CTU CAN FD against SJA1000",
                rate["ctu"], rate["SJA1000"], rate["ctu"] / rate["SJA1000"]
         exit
     }' "$rates"

# System calls per frame: the unit tests that run 1000 frames through the
# exchange over a socket pair (Windows/Frames1000.*, one frame in flight and
# eight), under strace; only the loop's waits and changes and the transfers
# (read, or recvmsg, with which echoprobe -o reads the echo; sendmmsg and
# recvmmsg for a window) are counted.
tests=$build/test/echoprobe_tests
if command -v strace >/dev/null && [ -x "$tests" ]; then
    for window in 1 8; do
        for backend in poll epoll select; do
            case $backend in
                poll) flags=() ;;
                epoll) flags=(LIBEV_FLAGS=4) ;;
                select) flags=(LIBEV_FLAGS=1) ;;
            esac
            env -u LIBEV_FLAGS "${flags[@]}" strace -c -o "$trace" "$tests" \
                --gtest_filter="Windows/Frames1000.NoMoreInFlightThanTheWindow/Window$window" >/dev/null
            awk -v backend="$backend" -v window="$window" '
                $NF ~ /^(poll|ppoll|select|pselect6|epoll_wait|epoll_pwait|epoll_ctl|read|recvmsg|recvmmsg|write|sendmmsg)$/ {
                    calls += $4; detail = detail sprintf(" %s %.3f", $NF, $4 / 1000)
                }
                END { printf "system calls per frame, host, -W %d, %-6s %5.2f  (%s)\n", window, backend, calls / 1000, substr(detail, 2) }
            ' "$trace"
        done
    done
else
    echo "system calls per frame: needs strace and $tests"
fi

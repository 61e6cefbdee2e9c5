# shellcheck shell=sh
# Guest job: echoprobe against the real kernel, scenario after scenario, in
# the order in which the kernel gains what they need. Each scenario's lines
# (kernel_helper's tagged lines, see kernel_helper.c) stand between
# "@@ begin NAME" and "@@ end NAME"; the host checks them.
helper=/bin/kernel_helper
probe=/bin/echoprobe

# scenario NAME [HELPER OPTIONS] -- "$probe" [ECHOPROBE ARGUMENTS]
scenario() {
    name=$1
    shift
    echo "@@ begin $name"
    "$helper" "$@"
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"

# No CAN support at all: no module loaded. Beside it, a run whose standard
# output is a file, ended by SIGKILL as a run normally ends: by a signal.
"$probe" >/tmp/file.out 2>/tmp/file.err &
file_run=$!
scenario no-can --for 4600 --sockets-at 1000 -- "$probe"
kill -KILL "$file_run"
wait "$file_run" 2>/dev/null
echo "@@ begin file-output"
sed 's/^/O 0 /' /tmp/file.out
sed 's/^/E 0 /' /tmp/file.err
echo "@@ end file-output"

# Raw CAN sockets, but no interface can0.
modload can-raw
scenario no-can0 --for 4600 --sockets-at 1000 -- "$probe"

# An interface named can0 that is no CAN interface.
modload dummy
ip link add dev can0 type dummy && ip link set can0 up
scenario not-can --for 3600 --sockets-at 1000 -- "$probe"
ip link del dev can0

# A virtual CAN interface: echoes flow.
modload vcan
ip link add dev can0 type vcan && ip link set can0 up
ip link show dev can0 | sed 's/^/@@ /'
scenario echo --for 6600 --record --sockets-at 1500 -- "$probe"

# Another sender on can0, its frame differing from the next one sent.
for kind in len id data; do
    scenario "intrude-$kind" --for 9000 --intrude "$kind@1500" -- "$probe"
done

# Bounded runs, each ending by itself within about a second: on an interface
# named on the command line; with CAN FD frames (vcan's MTU is 72) and an echo
# deadline that the echoes always meet; a foreign FD frame.
ip link add dev rig1 type vcan && ip link set rig1 up
scenario name --for 20000 --record --bus rig1 -- "$probe" -n 3000 rig1
scenario fd --for 20000 --record --fd -- "$probe" -f -t 1 -n 3000
scenario intrude-fd --for 9000 --fd --intrude data@1500 -- "$probe" -f

# What the CAN link reader gives for a vcan, a vxcan, a link of no kind and a
# missing interface; each record one line, tagged N.
modload vxcan
ip link add dev vx0 type vxcan peer name vx1 && ip link set vx0 up
echo "@@ begin canlink"
canlink_show can0 vx0 lo nosuch0 | sed 's/^/N /'
echo "@@ end canlink"

# Error frames (-e): a user-space sender's error frames on a vcan reach the
# sockets with an error filter, echoprobe's third, and no other, so the echoes
# go on; one of each class, one with error counters, then the summary at
# SIGTERM. A bus-off ends the run.
errors=""
at=1200
for frame in 20000001:0000000000000000 20000002:0500000000000000 \
    20000004:0004000000000000 20000008:0000040a00000000 20000010:0000000000000000 \
    20000020:0000000000000000 20000080:0000000000000000 20000100:0000000000000000 \
    20000004:0008000000006000; do
    errors="$errors --error-frame $frame@$at"
    at=$((at + 150))
done
# shellcheck disable=SC2086  # $errors is a list of helper options
scenario errors --for 5000 --record $errors -- "$probe" -e -s
scenario bus-off --for 5000 --error-frame 20000040:0000000000000000@1500 -- "$probe" -e

# The closing summary: after a bounded run, after a mismatch, after SIGINT;
# -q alone; -w; the echo deadline across late wake-ups (the run stopped for
# longer than its deadline, then continued), which must not fail it.
scenario summary-count --for 20000 --record -- "$probe" -s -n 3000
scenario summary-mismatch --for 9000 --intrude data@1500 -- "$probe" -s
scenario summary-sigint --for 9000 --signal 2@3000 -- "$probe" -s
scenario quiet --for 20000 -- "$probe" -q -n 2000
scenario duration --for 9000 --record -- "$probe" -s -w 2.5
scenario late-wake --for 8000 --pause 500@1500 --pause 400@2500 --pause 700@3500 \
    --pause 500@4700 --pause 600@5700 --pause 500@6800 -- "$probe" -t 0.2

# Set-up failures end a bounded run at once: CAN FD on an interface of MTU 16,
# and an interface that does not exist.
ip link set can0 down && ip link set can0 mtu 16 && ip link set can0 up
ip link show dev can0 | sed 's/^/@@ /'
scenario fd-mtu16 --for 3000 -- "$probe" -f -n 100
scenario bounded-no-iface --for 3000 -- "$probe" -t 1 nosuch0
ip link set can0 down && ip link set can0 mtu 72 && ip link set can0 up

# can0 taken down under a running exchange.
scenario down --for 9000 --record --run-at 3500 "ip link set dev can0 down" -- "$probe"
ip link show dev can0 | sed 's/^/@@ /'

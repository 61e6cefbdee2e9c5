# shellcheck shell=sh
# Guest job of controller-vm: echoprobe for a whole rig. can0 and can1 are
# two emulated SJA1000 controllers on one bus; vcan0 to vcan3 are four
# virtual buses, one each. Tags as in controller_scenarios.sh: C for a
# can_link call and its status, L for what it printed. Every run on the
# controllers ends with both links shown, their counters included.
helper=/bin/kernel_helper
probe=/bin/echoprobe

link() {
    can_link "$@" >/tmp/link.out 2>&1
    echo "C $? $*"
    sed 's/^/L /' /tmp/link.out
}

# scenario NAME [HELPER OPTIONS] -- "$probe" [ECHOPROBE ARGUMENTS]
scenario() {
    name=$1
    shift
    echo "@@ begin $name"
    "$helper" "$@"
    link can0 show
    link can1 show
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload kvaser-pci
modload vcan

echo "@@ begin links"
link can0 bitrate 500000 up
link can1 bitrate 500000 up
echo "@@ end links"

# Both controllers of the bus probed at once: each probe reads the other's
# frames from the bus, recognises them and passes over them.
scenario pair --for 30000 -- "$probe" -s -n 3000 can0 can1

# Eight frames in flight; can1's socket checks every one against the sequence.
scenario window --for 30000 --record --bus can1 --wire-from can0 -- "$probe" -W 8 -s -n 5000 can0

# The peer down under a window: no frame reaches it, and the first frame's
# deadline names it.
link can1 down >/dev/null
scenario window-peer-down --for 20000 -- "$probe" -W 8 -p can1 -s -t 1 -n 100 can0
link can1 up >/dev/null

# Four buses probed at once. Another sender on vcan0 writes a frame that
# differs from the next one there: vcan0 fails with its report, the other
# three run their time and pass.
for bus in vcan0 vcan1 vcan2 vcan3; do
    ip link add dev "$bus" type vcan && ip link set "$bus" up
done
echo "@@ begin four"
"$helper" --for 20000 --bus vcan0 --intrude data@1500 -- "$probe" -q -w 3 vcan0 vcan1 vcan2 vcan3
echo "@@ end four"

# shellcheck shell=sh
# Guest job of ctucanfd-vm: echoprobe on a real CAN FD controller driver.
# can0 and can1 are the two cores of an emulated CTU CAN FD card on one bus;
# kernel_helper's third socket listens on can1 (--bus can1 --wire-from can0),
# so it sees what crossed the bus, and compares each frame's data up to its
# length only (--up-to-length): QEMU's model also carries the sender's bytes
# past the length, up to the end of the last 32-bit word, which a real bus
# never does. Tags as in controller_scenarios.sh: C for a can_link call and
# its status, L for what it printed, N for canlink_show's record. Every run
# ends with both links shown.
helper=/bin/kernel_helper
probe=/bin/echoprobe
bus="--bus can1 --wire-from can0 --up-to-length"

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
    # shellcheck disable=SC2086  # $bus is a list of options
    "$helper" $bus "$@"
    link can0 show
    link can1 show
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload ctucanfd-pci

# A CAN FD link takes its nominal and data bit rates and FD mode in one
# request; then its MTU is that of CAN FD frames.
echo "@@ begin links"
link can0 show
link can0 fd 500000 2000000 up
link can1 fd 500000 2000000 up
link can0 show
link can1 show
canlink_show can0 | sed 's/^/N /'
echo "@@ end links"

# CAN FD echoes flow: the driver hands each frame back once the controller
# has sent it, and can1 receives it over the bus, bit-rate switch and all.
# Unbounded, with the status line's rhythm, then bounded.
scenario fd-flow --for 6600 --record --fd --sockets-at 1500 -- "$probe" -f
scenario fd --for 20000 --record --fd -- "$probe" -f -t 1 -n 3000

# The summary on this driver, and its controller line: the state as the
# driver reports it, the nominal and data bit rates, FD mode.
scenario summary --for 20000 --record --fd -- "$probe" -f -s -n 500

# Classic frames on the same link.
scenario classic --for 20000 --record -- "$probe" -t 1 -n 3000

# A CAN FD frame from can1 that differs from the next one sent.
for kind in len id data; do
    scenario "intrude-fd-$kind" --for 9000 --fd --intrude "$kind@1500" -- "$probe" -f
done

# can1 must receive every FD frame as well (echoprobe's peer), the bus
# socket on can1 checking each against the sequence too; then, with can1
# down, no frame reaches it and the deadline names it. can0's frames still
# come back: the emulated bus needs no acknowledgement.
scenario fd-peer --for 20000 --record --fd -- "$probe" -f -p can1 -s -t 1 -n 3000 can0
link can1 down >/dev/null
scenario fd-peer-down --for 20000 -- "$probe" -f -p can1 -s -t 1 -n 100 can0
link can1 up >/dev/null

# can0 taken down under a running exchange.
scenario down --for 9000 --record --fd --run-at 3500 "ip link set dev can0 down" -- "$probe" -f

# shellcheck shell=sh
# Guest job of controller-vm: echoprobe on a bus it shares with other nodes.
# can0 and can1 are two emulated SJA1000 controllers on one bus; bus_node is
# the other node (a cyclic sender) and tells what the kernel says about a
# frame's origin. Each scenario's lines stand between "@@ begin NAME" and
# "@@ end NAME", as in scenarios.sh and controller_scenarios.sh, with these
# tags beside kernel_helper's:
#   C <status> <arguments>   a can_link call and its exit status
#   L <text>                 what it printed: a link's show line, or its error
#   M <socket> <flags> ...   bus_node origin: the message flags of a frame
#   N <sent> <refused> <ms>  bus_node cyclic: the frames it sent, in how long
helper=/bin/kernel_helper
probe=/bin/echoprobe

link() {
    can_link "$@" >/tmp/link.out 2>&1
    echo "C $? $*"
    sed 's/^/L /' /tmp/link.out
}

begin() { echo "@@ begin $1"; }
end() { echo "@@ end $1"; }

echo "@@ kernel $(uname -r)"
modload can-raw
modload kvaser-pci
modload vcan
modload vxcan

begin links
link can0 bitrate 500000 up
link can1 bitrate 500000 up
end links

# Where a frame came from, as recvmsg tells it: from a socket of this host,
# or from the bus. On the controllers, in both directions; on a vcan, which
# has no bus; across a vxcan pair, the virtual tunnel between two interfaces.
begin origin-sja1000
bus_node origin can0 can1
end origin-sja1000
begin origin-sja1000-back
bus_node origin can1 can0
end origin-sja1000-back

ip link add dev vcan0 type vcan && ip link set vcan0 up
begin origin-vcan
bus_node origin vcan0
end origin-vcan

# busybox's ip cannot name the peer: the kernel names it (vxcan0).
ip link add dev vxa type vxcan
vxb=$(ip -o link show | sed -n 's/^[0-9]*: \([^@:]*\)@vxa.*/\1/p')
ip link set vxa up && ip link set "$vxb" up
begin origin-vxcan
bus_node origin vxa "$vxb"
end origin-vxcan

# The other node itself: one frame a millisecond.
begin cyclic
bus_node cyclic vcan0 1000 &
node=$!
sleep 1
kill -TERM "$node"
wait "$node"
end cyclic

# scenario NAME [HELPER OPTIONS] -- "$probe" [ECHOPROBE ARGUMENTS]: one run,
# then both links shown, their counters included.
scenario() {
    name=$1
    shift
    begin "$name"
    "$helper" "$@"
    link can0 show
    link can1 show
    end "$name"
}

# The same with bus_node sending on IFACE once a millisecond all along: a
# running node's cyclic frames. It is stopped once the run has ended and
# says how many it sent.
# busy_scenario IFACE NAME [HELPER OPTIONS] -- "$probe" [ECHOPROBE ARGUMENTS]
busy_scenario() {
    iface=$1
    name=$2
    shift 2
    begin "$name"
    bus_node cyclic "$iface" 1000 &
    node=$!
    sleep 0.2
    "$helper" "$@"
    kill -TERM "$node"
    wait "$node"
    link can0 show
    link can1 show
    end "$name"
}

# Another node's cyclic frames reach can0 from the bus: passed over and
# counted with -o; without it the first one is taken for the echo, as ever.
busy_scenario can1 other-traffic --for 60000 -- "$probe" -o -s -n 5000 can0
busy_scenario can1 other-traffic-off --for 20000 -- "$probe" -n 5000 can0

# can1 must receive every frame as well; the third socket on can1 checks
# them against the sequence too.
scenario peer --for 60000 --record --bus can1 --wire-from can0 -- "$probe" -p can1 -s -n 5000 can0
# The other node sends on can1 itself: its frames reach can1's sockets from
# this host and can0's from the bus; -o passes over both.
busy_scenario can1 peer-other-traffic --for 60000 -- "$probe" -o -p can1 -s -n 5000 can0

# can1 taken down: can0's frames still go out (the emulated bus needs no
# acknowledgement) and come back, but can1 receives none.
link can1 down >/dev/null
scenario peer-down --for 20000 -- "$probe" -p can1 -s -t 1 -n 100 can0
link can1 up >/dev/null

# A pause of 2 ms after each verified frame: 500 frames take a second at
# least, and the echo times leave the pauses out.
scenario paced --for 60000 -- "$probe" -i 0.002 -s -n 500 can0

# A peer that is no CAN interface (the module makes dummy0 itself).
modload dummy
ip link set dummy0 up
scenario peer-not-can --for 20000 -- "$probe" -p dummy0 -n 100 can0

# Two vcans are two buses: the peer never receives a frame.
ip link add dev vcan1 type vcan && ip link set vcan1 up
scenario vcan-peer --for 20000 -- "$probe" -p vcan1 -s -n 100 vcan0

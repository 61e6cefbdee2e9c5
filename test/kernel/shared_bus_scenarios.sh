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
#   N <sent> <refused>       bus_node cyclic: the frames it sent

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

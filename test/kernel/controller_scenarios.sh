# shellcheck shell=sh
# Guest job of controller-vm: echoprobe on a real CAN controller driver. can0
# and can1 are two emulated SJA1000 controllers on one bus; kernel_helper's
# third socket listens on can1 (--bus can1 --wire-from can0), so it sees what
# crossed the bus. Each scenario's lines stand between "@@ begin NAME" and
# "@@ end NAME", as in scenarios.sh, with two more tags:
#   C <status> <arguments>   a can_link call and its exit status
#   L <text>                 what it printed: a link's show line, or its error
# Every run ends with both links shown, their counters included.
helper=/bin/kernel_helper
probe=/bin/echoprobe

link() {
    can_link "$@" >/tmp/link.out 2>&1
    echo "C $? $*"
    sed 's/^/L /' /tmp/link.out
}

run() {
    "$helper" "$@"
    link can0 show
    link can1 show
}

scenario() {
    name=$1
    shift
    echo "@@ begin $name"
    run "$@"
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload kvaser-pci

# A CAN link comes up only once it has a bit rate.
echo "@@ begin links"
link can0 show
canlink_show can0 | sed 's/^/N /'
link can0 up
link can0 bitrate 500000 up
link can1 bitrate 500000 up
link can0 show
link can1 show
canlink_show can0 | sed 's/^/N /'
echo "@@ end links"

# Echoes flow: the driver hands each frame back once the controller has sent
# it, and can1 receives it over the bus.
scenario echo --for 6600 --record --bus can1 --wire-from can0 --sockets-at 1500 -- "$probe"

# The summary's echo times on a real driver, and its controller line.
scenario summary --for 20000 --record --bus can1 --wire-from can0 -- "$probe" -s -n 500

# A frame from can1 that differs from the next one sent.
for kind in len id data; do
    scenario "intrude-$kind" --for 9000 --bus can1 --wire-from can0 --intrude "$kind@1500" -- "$probe"
done

# can0 taken down under a running exchange.
scenario down --for 9000 --record --bus can1 --wire-from can0 \
    --run-at 3500 "ip link set dev can0 down" -- "$probe"

# Listen-only: the driver drops every frame it is given, and no echo comes.
echo "@@ begin listen-only"
link can0 listen-only on up
run --for 4600 --record --bus can1 --wire-from can0 -- "$probe"
echo "@@ end listen-only"

# The same with an echo deadline.
scenario no-echo --for 4600 --record --bus can1 --wire-from can0 -- "$probe" -t 1

# shellcheck shell=sh
# Guest job of controller-vm for busmeter's live mode: on a vcan with the bit
# rates given, and on the emulated SJA1000 controllers with the rates read
# over rtnetlink, each time while echoprobe sends a known number of frames.
# Each scenario stands between "@@ begin NAME" and "@@ end NAME":
#   O <line>     what busmeter printed on standard output
#   E <line>     what it printed on standard error
#   S <status>   its exit status
#   X <status>   echoprobe's exit status, when it ran beside
meter=/bin/busmeter
probe=/bin/echoprobe

# scenario NAME SENDER BUSMETER-ARGUMENTS...: busmeter started, the sender
# (a command line, or "" for none) run a second later, busmeter awaited. Each
# window (-w) leaves the sender several seconds to finish on a loaded machine.
scenario() {
    name=$1
    sender=$2
    shift 2
    echo "@@ begin $name"
    "$meter" "$@" >/tmp/meter.out 2>/tmp/meter.err &
    meter_pid=$!
    if [ -n "$sender" ]; then
        sleep 1
        # shellcheck disable=SC2086 # the sender is a command line
        $sender >/dev/null 2>&1
        echo "X $?"
    fi
    wait "$meter_pid"
    echo "S $?"
    sed 's/^/O /' /tmp/meter.out
    sed 's/^/E /' /tmp/meter.err
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload vcan
modload kvaser-pci

# A vcan, CAN FD MTU: echoprobe's classic frames, then its FD frames with
# and without BRS, measured at the rates given.
ip link add dev vcan0 type vcan && ip link set vcan0 up
scenario vcan-classic "$probe -n 2000 vcan0" -l vcan0 -b 500000 -w 12 --json
scenario vcan-fd "$probe -f -n 2000 vcan0" -l vcan0 -b 500k -d 2M -w 12 --json
# A vcan has no bit rate to read; no such interface at all.
scenario vcan-no-rate "" -l vcan0 -w 1
scenario no-interface "" -l nosuch0 -b 500k -w 1

# The SJA1000s at 500 kbit/s: echoprobe on can0, busmeter on can1 with the
# rate as the link reports it.
can_link can0 bitrate 500000 up >/dev/null
can_link can1 bitrate 500000 up >/dev/null
scenario controller "$probe -n 300 can0" -l can1 -w 10 --json
# Ended by a signal 3 s after the shell started it (a little less after its
# own start: within its third interval, unless the machine is slow), in
# plain columns.
echo "@@ begin signal"
"$meter" -l can1 >/tmp/meter.out 2>/tmp/meter.err &
meter_pid=$!
sleep 3
kill -INT "$meter_pid"
wait "$meter_pid"
echo "S $?"
sed 's/^/O /' /tmp/meter.out
sed 's/^/E /' /tmp/meter.err
echo "@@ end signal"

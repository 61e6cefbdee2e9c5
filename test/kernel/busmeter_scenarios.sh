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

# start_meter NAME BUSMETER-ARGUMENTS...: the scenario begun, busmeter
# started in the background (the last run's output gone first: its rows
# must not pass for this one's). finish_meter: busmeter awaited, the
# scenario's lines written, and it ended.
start_meter() {
    name=$1
    shift
    echo "@@ begin $name"
    rm -f /tmp/meter.out
    "$meter" "$@" >/tmp/meter.out 2>/tmp/meter.err &
    meter_pid=$!
}

finish_meter() {
    wait "$meter_pid"
    echo "S $?"
    sed 's/^/O /' /tmp/meter.out
    sed 's/^/E /' /tmp/meter.err
    echo "@@ end $name"
}

# scenario NAME SENDER BUSMETER-ARGUMENTS...: busmeter started; with a
# sender (a command line, or "" for none), the sender run once busmeter has
# printed its first interval, and busmeter ended by SIGINT two seconds after
# the sender's end, so neither end of the run races a loaded machine: the
# socket is open before the first frame, and every echo is read before the
# last. Without a sender busmeter ends by itself.
scenario() {
    name=$1
    sender=$2
    shift 2
    start_meter "$name" "$@"
    if [ -n "$sender" ]; then
        await_first_row
        # shellcheck disable=SC2086 # the sender is a command line
        $sender >/dev/null 2>&1
        echo "X $?"
        sleep 2
        kill -INT "$meter_pid"
    fi
    finish_meter
}

# Live, busmeter flushes each interval's row: a first line means its socket
# has been open for an interval. At most a minute, then the run goes on (and
# its check fails on what it shows).
await_first_row() {
    tenths=0
    while [ ! -s /tmp/meter.out ] && [ "$tenths" -lt 600 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload vcan
modload kvaser-pci

# A vcan, CAN FD MTU: echoprobe's classic frames, then its FD frames with
# and without BRS, measured at the rates given.
ip link add dev vcan0 type vcan && ip link set vcan0 up
scenario vcan-classic "$probe -n 2000 vcan0" -l vcan0 -b 500000 --json
scenario vcan-fd "$probe -f -n 2000 vcan0" -l vcan0 -b 500k -d 2M --json
# -w ends a run by itself, after as many whole intervals.
scenario window "" -l vcan0 -b 500k -w 3 --json
# busmeter kept from reading (stopped) while echoprobe sends more frames than
# its receive queue holds: the kernel drops the rest, and busmeter says how
# many once it reads again, with status 1.
start_meter dropped -l vcan0 -b 500k --json
await_first_row
kill -STOP "$meter_pid"
"$probe" -n 40000 vcan0 >/dev/null 2>&1
echo "X $?"
kill -CONT "$meter_pid"
sleep 2
kill -INT "$meter_pid"
finish_meter
# A vcan has no bit rate to read; no such interface at all.
scenario vcan-no-rate "" -l vcan0 -w 1
scenario no-interface "" -l nosuch0 -b 500k -w 1

# The SJA1000s at 500 kbit/s: echoprobe on can0, busmeter on can1 with the
# rate as the link reports it.
can_link can0 bitrate 500000 up >/dev/null
can_link can1 bitrate 500000 up >/dev/null
scenario controller "$probe -n 300 can0" -l can1 --json
# Ended by a signal 3 s after the shell started it (a little less after its
# own start: within its third interval, unless the machine is slow), in
# plain columns.
start_meter signal -l can1
sleep 3
kill -INT "$meter_pid"
finish_meter

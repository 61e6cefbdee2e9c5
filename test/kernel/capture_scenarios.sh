# shellcheck shell=sh
# Guest job of vm for busmeter's capture readers: tcpdump (Debian's own,
# run through the dynamic loader from /bin, where its libraries are too)
# captures vcan0 and vcan1 while echoprobe sends known frames on them, in the
# forms it writes: the CAN_SOCKETCAN link type at microseconds and at
# nanoseconds, and the Linux cooked forms of -i any. Each scenario stands
# between "@@ begin NAME" and "@@ end NAME":
#   B <line>     the capture file, in base64
#   T <line>     what tcpdump printed on standard error
#   S <status>   tcpdump's exit status
#   X <status>   each echoprobe's exit status
probe=/bin/echoprobe
loader=/bin/ld-linux-x86-64.so.2

# capture NAME "SENDERS" TCPDUMP-ARGUMENTS...: tcpdump started on the
# arguments, the senders (command lines separated by ';', run side by side)
# started once it says that it listens, and tcpdump ended by SIGTERM a second
# after they are all done (a job started in the background of a script
# ignores SIGINT).
capture() {
    name=$1
    senders=$2
    shift 2
    echo "@@ begin $name"
    rm -f /tmp/capture.pcap /tmp/tcpdump.err
    "$loader" --library-path /bin /bin/tcpdump -Z root -U -w /tmp/capture.pcap "$@" \
        2>/tmp/tcpdump.err &
    dump_pid=$!
    tenths=0
    while ! grep -q listening /tmp/tcpdump.err 2>/dev/null && kill -0 "$dump_pid" 2>/dev/null &&
        [ "$tenths" -lt 600 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
    done
    pids=""
    old_ifs=$IFS
    IFS=';'
    for sender in $senders; do
        IFS=$old_ifs
        # shellcheck disable=SC2086 # the sender is a command line
        $sender >/dev/null 2>&1 &
        pids="$pids $!"
        IFS=';'
    done
    IFS=$old_ifs
    for pid in $pids; do
        wait "$pid"
        echo "X $?"
    done
    sleep 1
    kill -TERM "$dump_pid"
    wait "$dump_pid"
    echo "S $?"
    sed 's/^/T /' /tmp/tcpdump.err
    base64 /tmp/capture.pcap | sed 's/^/B /'
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"
modload can-raw
modload vcan
# tcpdump looks its user up, root here, as it drops its privileges.
mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
ip link add dev vcan0 type vcan && ip link set vcan0 up
ip link add dev vcan1 type vcan && ip link set vcan1 up
echo "@@ ifindex vcan0 $(cat /sys/class/net/vcan0/ifindex) vcan1 $(cat /sys/class/net/vcan1/ifindex)"

capture socketcan "$probe -n 300 vcan0" -i vcan0
capture socketcan-fd-nano "$probe -f -n 300 vcan0" --time-stamp-precision=nano -i vcan0
capture any-sll "$probe -n 200 vcan0" -i any -y LINUX_SLL
capture any-sll2 "$probe -n 200 vcan0;$probe -f -n 200 vcan1" -i any -y LINUX_SLL2

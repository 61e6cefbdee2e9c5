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

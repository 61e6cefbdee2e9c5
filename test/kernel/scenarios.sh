# Guest job: echoprobe against the real kernel, scenario after scenario, in
# the order in which the kernel gains what they need. Each scenario's lines
# (kernel_helper's tagged lines, see kernel_helper.c) stand between
# "@@ begin NAME" and "@@ end NAME"; the host checks them.
helper=/bin/kernel_helper
probe=/bin/echoprobe

scenario() {
    name=$1
    shift
    echo "@@ begin $name"
    "$helper" "$@" -- "$probe"
    echo "@@ end $name"
}

echo "@@ kernel $(uname -r)"

# No CAN support at all: no module loaded. Beside it, a run whose standard
# output is a file, ended by SIGKILL as a run normally ends: by a signal.
"$probe" >/tmp/file.out 2>/tmp/file.err &
file_run=$!
scenario no-can --for 4600 --sockets-at 1000
kill -KILL "$file_run"
wait "$file_run" 2>/dev/null
echo "@@ begin file-output"
sed 's/^/O 0 /' /tmp/file.out
sed 's/^/E 0 /' /tmp/file.err
echo "@@ end file-output"

# Raw CAN sockets, but no interface can0.
modload can-raw
scenario no-can0 --for 4600 --sockets-at 1000

# An interface named can0 that is no CAN interface.
modload dummy
ip link add dev can0 type dummy && ip link set can0 up
scenario not-can --for 3600 --sockets-at 1000
ip link del dev can0

# A virtual CAN interface: echoes flow.
modload vcan
ip link add dev can0 type vcan && ip link set can0 up
ip link show dev can0 | sed 's/^/@@ /'
scenario echo --for 6600 --record --sockets-at 1500

# Another sender on can0, its frame differing from the next one sent.
for kind in len id data; do
    scenario "intrude-$kind" --for 9000 --intrude "$kind@1500"
done

# can0 taken down under a running exchange.
scenario down --for 9000 --record --run-at 3500 "ip link set dev can0 down"
ip link show dev can0 | sed 's/^/@@ /'

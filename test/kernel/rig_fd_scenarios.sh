# shellcheck shell=sh
# Guest job of ctucanfd-vm: echoprobe for a whole rig on a CAN FD
# controller's driver. can0 and can1 are the two cores of an emulated CTU CAN
# FD card on one bus, in FD mode. Tags as in ctucanfd_scenarios.sh. Every run
# ends with both links shown.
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
modload ctucanfd-pci

echo "@@ begin links"
link can0 fd 500000 2000000 up
link can1 fd 500000 2000000 up
echo "@@ end links"

# Both cores probed at once with CAN FD frames and a window of eight: each
# probe passes over the other's frames.
scenario fd-pair --for 30000 -- "$probe" -f -W 8 -s -n 3000 can0 can1

# Eight FD frames in flight; can1's socket checks every one against the
# sequence, up to its length (QEMU's model carries bytes past it).
scenario fd-window --for 30000 --record --fd --bus can1 --wire-from can0 --up-to-length \
    -- "$probe" -f -W 8 -s -n 3000 can0

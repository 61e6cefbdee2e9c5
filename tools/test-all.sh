#!/usr/bin/env bash
# Installs what is missing (Debian 12, through apt-get, as root or with sudo),
# configures, builds and runs every test. Usage: tools/test-all.sh [BUILD_DIR]
# Extra CMake arguments may be given in ECHOPROBE_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

# qemu-system-x86, busybox-static and xz-utils: the kernel tests boot
# Debian's kernel, unpacked, under QEMU with a busybox userland. zlib1g-dev
# and liblzma-dev: busmeter's compressed logs (and BLF's containers);
# libpcap-dev: its captures; python3-can: python-can's writers of the ASC and
# BLF logs its tests read; tcpdump: captures taken in the test machine for
# its capture readers; librsvg2-bin: its chart's test renders the chart;
# sqlite3: the README's example sums two runs' CSV with it.
# gcc-12, make and libelf1: they build the CAN FD
# controller's modules out of tree against the kernel's headers (the compiler
# the kernel was built with; libelf1 for the headers' objtool).
packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libev-dev
          libnl-3-dev libnl-route-3-dev zlib1g-dev liblzma-dev libpcap-dev python3-can tcpdump librsvg2-bin
          sqlite3
          qemu-system-x86 busybox-static xz-utils gcc-12 make libelf1)
tools/install-missing "${packages[@]}"

# Every part asked for outright: a missing package is an error here, never a
# smaller suite that passes.
# shellcheck disable=SC2086  # ECHOPROBE_CMAKE_ARGS is a list of words
cmake -S . -B "$build" -G Ninja -DECHOPROBE_BUILD_PROGRAM=ON -DECHOPROBE_BUILD_TESTS=ON \
      -DECHOPROBE_BUILD_BENCHMARKS=ON -DECHOPROBE_BUILD_BUSMETER=ON ${ECHOPROBE_CMAKE_ARGS:-}
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

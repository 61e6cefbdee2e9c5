#!/usr/bin/env bash
# Cross-builds the libraries, the program and the unit tests for other
# architectures with Debian's cross compilers, warnings as errors, and runs
# the unit tests under qemu-user. Installs what is missing (Debian 12, through
# apt-get, as root or with sudo).
# Usage: tools/cross-test.sh [ARCH...]   ARCH: arm64, armhf or s390x
# (default: armhf and s390x, as CI runs it). Each goes to build-cross-ARCH/.
#
# The target's GoogleTest and libev come from Debian's packages for it, which
# apt-get downloads (checked against Debian's signed index, with a package
# index of the target's own in build-cross-ARCH/apt) and dpkg-deb unpacks into
# build-cross-ARCH/sysroot. Nothing is installed for the target, so neither
# the host's foreign architectures nor the version of its C library matter:
# multiarch packages must match the host's version, which Debian's archive
# does not always have for every architecture.
set -euo pipefail
cd "$(dirname "$0")/.."

triplet_of() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    s390x) echo s390x-linux-gnu ;;
    *) echo "cross-test.sh: unknown architecture '$1' (arm64, armhf or s390x)" >&2; return 1 ;;
  esac
}

archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(armhf s390x)
# python3-can: the host writes the ASC and BLF logs that busmeter's tests read.
packages=(cmake ninja-build pkg-config qemu-user python3-can)
for arch in "${archs[@]}"; do
  packages+=("g++-$(triplet_of "$arch")")
done
tools/install-missing "${packages[@]}"

# The target's packages, unpacked into BUILD_DIR/sysroot: headers in usr/include,
# libraries and GoogleTest's CMake package in usr/lib/<triplet>. They are what
# the tests and the program link: GoogleTest, libev, and libnl's route library
# for the program's CAN link reader (where the program has one); zlib,
# liblzma and libpcap for busmeter.
make_sysroot() {
  local arch=$1 dir=$PWD/$2  # apt takes a relative Dir:: as one under /var/lib/apt
  local apt_dir=$dir/apt sysroot=$dir/sysroot
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/debs"
  : >"$apt_dir/status"
  local apt_options=(-qq -o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
                     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::State::status=$apt_dir/status"
                     -o "Dir::Cache=$apt_dir/cache")
  apt-get "${apt_options[@]}" update
  rm -f "$apt_dir"/debs/*.deb
  # apt-get downloads as its own user _apt where it runs as root: into a
  # folder of /tmp that _apt may write, since the build's may be out of reach.
  local download
  download=$(mktemp -d)
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$download"
  fi
  (cd "$download" && apt-get "${apt_options[@]}" download libgtest-dev libev-dev libev4 \
     libnl-3-dev libnl-route-3-dev libnl-3-200 libnl-route-3-200 \
     zlib1g-dev zlib1g liblzma-dev liblzma5 libpcap0.8-dev libpcap0.8)
  mv "$download"/*.deb "$apt_dir/debs/"
  rmdir "$download"
  rm -rf "$sysroot"
  for deb in "$apt_dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$sysroot"
  done
  # A Debian 12 root has /lib merged into /usr/lib, where pkg-config files name
  # the libraries that a package still ships under /lib (libnl-3-dev's): the
  # sysroot is laid out so too.
  if [ -d "$sysroot/lib" ]; then
    mkdir -p "$sysroot/usr/lib"
    cp -a "$sysroot/lib/." "$sysroot/usr/lib/"
    rm -rf "${sysroot:?}/lib"
    ln -s usr/lib "$sysroot/lib"
  fi
}

jobs=$(nproc)
for arch in "${archs[@]}"; do
  build=build-cross-$arch
  echo "=== $arch: $(triplet_of "$arch")-g++, unit tests under qemu-user"
  make_sysroot "$arch" "$build"
  cmake -S . -B "$build" -G Ninja --no-warn-unused-cli \
        -DCMAKE_TOOLCHAIN_FILE=support/cmake/toolchain-"$arch".cmake \
        -DCMAKE_FIND_ROOT_PATH="$PWD/$build/sysroot" -DECHOPROBE_WERROR=ON \
        -DECHOPROBE_BUILD_PROGRAM=ON -DECHOPROBE_BUILD_TESTS=ON
  cmake --build "$build"
  ctest --test-dir "$build" --output-on-failure -L unit -j "$jobs"
done

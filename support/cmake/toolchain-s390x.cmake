# Cross build for IBM Z (s390x), a big-endian target, with Debian's
# g++-s390x-linux-gnu; ctest runs the tests under qemu-s390x (Debian:
# qemu-user). See DebianCross.cmake.
#   cmake -S . -B build-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=support/cmake/toolchain-s390x.cmake
set(ECHOPROBE_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ECHOPROBE_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

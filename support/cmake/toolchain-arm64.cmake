# Cross build for 64-bit ARM (arm64) with Debian's g++-aarch64-linux-gnu; ctest
# runs the tests under qemu-aarch64 (Debian: qemu-user). See DebianCross.cmake.
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=support/cmake/toolchain-arm64.cmake
set(ECHOPROBE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ECHOPROBE_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

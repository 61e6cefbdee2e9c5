# Cross build for 32-bit ARM with hardware floating point (armhf: char is
# unsigned, long and time_t are 32 bits) with Debian's g++-arm-linux-gnueabihf;
# ctest runs the tests under qemu-arm (Debian: qemu-user). See DebianCross.cmake.
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=support/cmake/toolchain-armhf.cmake
set(ECHOPROBE_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ECHOPROBE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)

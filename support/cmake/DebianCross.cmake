# What the toolchain files for Debian's cross compilers share. Each sets
# ECHOPROBE_CROSS_TRIPLET, CMAKE_SYSTEM_PROCESSOR and ECHOPROBE_CROSS_QEMU and
# includes this file.
#
# The compilers are Debian's g++-<triplet>, which bring the target's C and C++
# libraries in /usr/<triplet>. The target's other libraries (GoogleTest and
# libev) are found in Debian's multiarch places, /usr/lib/<triplet> with the
# headers in /usr/include (libgtest-dev:<arch>, libev-dev:<arch>), or in a
# folder of unpacked packages named with -DCMAKE_FIND_ROOT_PATH=DIR, searched
# first. ctest runs the tests under qemu-user, with /usr/<triplet> as the
# target's root for its dynamic loader and C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ECHOPROBE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ECHOPROBE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ECHOPROBE_CROSS_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${ECHOPROBE_CROSS_QEMU} -L /usr/${ECHOPROBE_CROSS_TRIPLET})

# Programs are the build host's; libraries, headers and packages are searched
# in CMAKE_FIND_ROOT_PATH first and then in the host's own places, where only
# the target's multiarch directory can hold a match for its libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

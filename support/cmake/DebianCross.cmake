# What the toolchain files for Debian's cross compilers share. Each sets
# ECHOPROBE_CROSS_TRIPLET, CMAKE_SYSTEM_PROCESSOR and ECHOPROBE_CROSS_QEMU and
# includes this file.
#
# The compilers are Debian's g++-<triplet>, which bring the target's C and C++
# libraries in /usr/<triplet>. The target's other libraries (GoogleTest and
# libev, libnl) are found in Debian's multiarch places, /usr/lib/<triplet> with
# the headers in /usr/include (libgtest-dev:<arch>, libev-dev:<arch>,
# libnl-route-3-dev:<arch>), or in a folder of unpacked packages named with
# -DCMAKE_FIND_ROOT_PATH=DIR, searched first. ctest runs the tests under
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${ECHOPROBE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ECHOPROBE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ECHOPROBE_CROSS_TRIPLET})

# The programs run with /usr/<triplet> as the target's root, so with the
# dynamic loader that came with the cross compiler, which must load the C
# library of the same build. Where the target's multiarch packages are
# installed, the host's loader cache also lists their C library, of another
# build (on Debian 12, 2.36-8cross1 against 2.36-9+deb12u15), and the two
# mixed crash in fork: the search path puts the compiler's own first.
set(CMAKE_CROSSCOMPILING_EMULATOR ${ECHOPROBE_CROSS_QEMU} -L /usr/${ECHOPROBE_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${ECHOPROBE_CROSS_TRIPLET}/lib)

# pkg-config (libnl is found through it) reads the target's files, never the
# build host's: those of the folder of unpacked packages, the paths in them
# taken as under it, when CMAKE_FIND_ROOT_PATH names one (the first, if it
# names several); otherwise those of the target's multiarch packages. The
# environment is the process's: CMake's own test projects, which read this
# file without CMAKE_FIND_ROOT_PATH, leave it alone.
get_property(_echoprobe_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT _echoprobe_in_try_compile)
  if(CMAKE_FIND_ROOT_PATH)
    list(GET CMAKE_FIND_ROOT_PATH 0 _echoprobe_cross_root)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_echoprobe_cross_root}")
  else()
    set(_echoprobe_cross_root "")
    unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${_echoprobe_cross_root}/usr/lib/${ECHOPROBE_CROSS_TRIPLET}/pkgconfig:${_echoprobe_cross_root}/usr/share/pkgconfig")
  unset(_echoprobe_cross_root)
endif()
unset(_echoprobe_in_try_compile)

# Programs are the build host's; libraries, headers and packages are searched
# in CMAKE_FIND_ROOT_PATH first and then in the host's own places, where only
# the target's multiarch directory can hold a match for its libraries.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# libpcap as Debian's libpcap-dev ships it (pkg-config's libpcap.pc is not
# in every multiarch sysroot, so the header and libraries are looked for by
# name). Defines Pcap::pcap (shared or whatever the linker picks) and, when
# the archive is there, PCAP_STATIC_LIBRARY.
find_path(PCAP_INCLUDE_DIR pcap/pcap.h)
find_library(PCAP_LIBRARY NAMES pcap)
find_library(PCAP_STATIC_LIBRARY NAMES libpcap.a)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Pcap REQUIRED_VARS PCAP_LIBRARY PCAP_INCLUDE_DIR)
mark_as_advanced(PCAP_INCLUDE_DIR PCAP_LIBRARY PCAP_STATIC_LIBRARY)

if(Pcap_FOUND AND NOT TARGET Pcap::pcap)
  add_library(Pcap::pcap UNKNOWN IMPORTED)
  set_target_properties(Pcap::pcap PROPERTIES
    IMPORTED_LOCATION "${PCAP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${PCAP_INCLUDE_DIR}")
endif()

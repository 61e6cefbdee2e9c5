# libnl's route library as Debian's libnl-route-3-dev and libnl-3-dev ship it:
# headers under include/libnl3, shared libraries and static archives. Defines
# Libnl::route (shared or whatever the linker picks, with libnl-3 beneath it)
# and, when both archives are there, Libnl::static (for a static program:
# libnl-3 needs the thread and math libraries).
find_path(LIBNL_INCLUDE_DIR netlink/route/link/can.h PATH_SUFFIXES libnl3)
find_library(LIBNL_LIBRARY NAMES nl-3)
find_library(LIBNL_ROUTE_LIBRARY NAMES nl-route-3)
find_library(LIBNL_STATIC_LIBRARY NAMES libnl-3.a)
find_library(LIBNL_ROUTE_STATIC_LIBRARY NAMES libnl-route-3.a)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libnl
  REQUIRED_VARS LIBNL_ROUTE_LIBRARY LIBNL_LIBRARY LIBNL_INCLUDE_DIR)
mark_as_advanced(LIBNL_INCLUDE_DIR LIBNL_LIBRARY LIBNL_ROUTE_LIBRARY LIBNL_STATIC_LIBRARY
                 LIBNL_ROUTE_STATIC_LIBRARY)

if(Libnl_FOUND AND NOT TARGET Libnl::route)
  add_library(Libnl::core UNKNOWN IMPORTED)
  set_target_properties(Libnl::core PROPERTIES
    IMPORTED_LOCATION "${LIBNL_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBNL_INCLUDE_DIR}")
  add_library(Libnl::route UNKNOWN IMPORTED)
  set_target_properties(Libnl::route PROPERTIES
    IMPORTED_LOCATION "${LIBNL_ROUTE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBNL_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Libnl::core)
  if(LIBNL_STATIC_LIBRARY AND LIBNL_ROUTE_STATIC_LIBRARY)
    add_library(Libnl::core_static STATIC IMPORTED)
    set_target_properties(Libnl::core_static PROPERTIES
      IMPORTED_LOCATION "${LIBNL_STATIC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${LIBNL_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES "pthread;m")
    add_library(Libnl::static STATIC IMPORTED)
    set_target_properties(Libnl::static PROPERTIES
      IMPORTED_LOCATION "${LIBNL_ROUTE_STATIC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${LIBNL_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES Libnl::core_static)
  endif()
endif()

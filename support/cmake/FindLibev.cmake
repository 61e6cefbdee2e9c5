# libev as Debian's libev-dev ships it: a header and the libraries, with no
# pkg-config or CMake file. Defines Libev::libev (shared or whatever the
# linker picks) and, when the archive is there, Libev::static.
find_path(LIBEV_INCLUDE_DIR ev.h)
find_library(LIBEV_LIBRARY NAMES ev)
find_library(LIBEV_STATIC_LIBRARY NAMES libev.a)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libev REQUIRED_VARS LIBEV_LIBRARY LIBEV_INCLUDE_DIR)
mark_as_advanced(LIBEV_INCLUDE_DIR LIBEV_LIBRARY LIBEV_STATIC_LIBRARY)

if(Libev_FOUND AND NOT TARGET Libev::libev)
  add_library(Libev::libev UNKNOWN IMPORTED)
  set_target_properties(Libev::libev PROPERTIES
    IMPORTED_LOCATION "${LIBEV_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LIBEV_INCLUDE_DIR}")
  if(LIBEV_STATIC_LIBRARY)
    add_library(Libev::static STATIC IMPORTED)
    set_target_properties(Libev::static PROPERTIES
      IMPORTED_LOCATION "${LIBEV_STATIC_LIBRARY}"
      INTERFACE_INCLUDE_DIRECTORIES "${LIBEV_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES m)
  endif()
endif()

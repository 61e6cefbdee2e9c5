# The parts of the build beyond the libraries: each ECHOPROBE_BUILD_<PART> is
# ON, OFF or AUTO (the default). AUTO builds the part where it is wanted by
# default and its package is found, and otherwise leaves it out; ON makes a
# missing package an error. Afterwards ECHOPROBE_BUILD_<PART> is ON or OFF.
# A part may need several packages (PACKAGE A B, INSTALL a-dev b-dev): it is
# built when all of them are found. PKG_CONFIG PREFIX=MODULE names a package
# found through its pkg-config file instead, as pkg_check_modules(PREFIX
# IMPORTED_TARGET MODULE) finds it: its target is then PkgConfig::PREFIX and
# its variables PREFIX_*, --static's as PREFIX_STATIC_*.
#
# A macro, so that the package's targets and variables are the caller's.
macro(echoprobe_optional_part var what wanted_by_default)
  cmake_parse_arguments(_echoprobe_part "" "" "PACKAGE;PKG_CONFIG;INSTALL" ${ARGN})
  set(${var} AUTO CACHE STRING "Build ${what}: ON, OFF or AUTO")
  set_property(CACHE ${var} PROPERTY STRINGS AUTO ON OFF)
  set(_echoprobe_part_value "${${var}}")
  string(TOUPPER "${_echoprobe_part_value}" _echoprobe_part_value)
  if(_echoprobe_part_value STREQUAL "AUTO")
    set(_echoprobe_part_asked OFF)
    set(_echoprobe_part_wanted ${wanted_by_default})
  elseif(_echoprobe_part_value)
    set(_echoprobe_part_asked ON)
    set(_echoprobe_part_wanted ON)
  else()
    set(_echoprobe_part_wanted OFF)
  endif()

  # The normal variable hides the cache entry, which keeps AUTO.
  set(${var} OFF)
  if(_echoprobe_part_wanted)
    set(_echoprobe_part_missing "")
    foreach(_echoprobe_part_package IN LISTS _echoprobe_part_PACKAGE)
      find_package(${_echoprobe_part_package} QUIET)
      if(NOT ${_echoprobe_part_package}_FOUND)
        list(APPEND _echoprobe_part_missing ${_echoprobe_part_package})
      endif()
    endforeach()
    foreach(_echoprobe_part_module IN LISTS _echoprobe_part_PKG_CONFIG)
      string(REGEX REPLACE "=.*" "" _echoprobe_part_prefix "${_echoprobe_part_module}")
      string(REGEX REPLACE "^[^=]*=" "" _echoprobe_part_module "${_echoprobe_part_module}")
      find_package(PkgConfig QUIET)
      if(PKG_CONFIG_FOUND)
        pkg_check_modules(${_echoprobe_part_prefix} QUIET IMPORTED_TARGET ${_echoprobe_part_module})
      endif()
      if(NOT PKG_CONFIG_FOUND)
        list(APPEND _echoprobe_part_missing "pkg-config (for ${_echoprobe_part_module})")
      elseif(NOT ${_echoprobe_part_prefix}_FOUND)
        list(APPEND _echoprobe_part_missing ${_echoprobe_part_module})
      endif()
    endforeach()
    list(JOIN _echoprobe_part_INSTALL " " _echoprobe_part_install)
    if(NOT _echoprobe_part_missing)
      set(${var} ON)
    elseif(_echoprobe_part_asked)
      message(FATAL_ERROR "${var} is ON, but ${_echoprobe_part_missing} was not found "
                          "(Debian: ${_echoprobe_part_install})")
    else()
      list(APPEND ECHOPROBE_PARTS_LEFT_OUT "${what} (no ${_echoprobe_part_install})")
    endif()
  endif()
endmacro()

# One status line for whatever a missing package left out.
function(echoprobe_report_parts_left_out)
  if(ECHOPROBE_PARTS_LEFT_OUT)
    list(JOIN ECHOPROBE_PARTS_LEFT_OUT ", " parts)
    message(STATUS "echoprobe: left out for want of their packages: ${parts}")
  endif()
endfunction()

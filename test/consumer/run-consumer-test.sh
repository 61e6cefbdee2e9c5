#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds programs against
# it: the consumer programs and the README's examples, through pkg-config and
# find_package; a program that calls sprint_canframe alone, linked with
# --gc-sections, which must carry nothing else of the library. Then builds the
# source tree inside a parent project, through add_subdirectory and
# FetchContent, which must get the libraries and nothing more.
# With KIND shared (a build with -DBUILD_SHARED_LIBS=ON) the programs run
# against the shared libraries, whose names and exports are checked first, and
# what only a static library has (--gc-sections, embedding) is not tried.
# Usage: run-consumer-test.sh BUILD_DIR SOURCE_DIR LIBDIR [static|shared]
set -euo pipefail
build=$1
source=$2
libdir=$3
kind=${4:-static}
consumer=$source/test/consumer
examples=$source/examples
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig

fail() { echo "$*" >&2; exit 1; }

if [ "$kind" = shared ]; then
  echo "== shared libraries: names, SONAME, exports"
  export LD_LIBRARY_PATH=$prefix/$libdir  # for the programs linked through pkg-config
  version=$(pkg-config --modversion cantext)
  soversion=${version%.*}
  for lib in cantext bitmeter; do
    so=$prefix/$libdir/lib$lib.so
    [ ! -e "$prefix/$libdir/lib$lib.a" ] || fail "lib$lib.a installed beside lib$lib.so"
    [ "$(readlink "$so")" = "lib$lib.so.$soversion" ] || fail "lib$lib.so links to $(readlink "$so")"
    [ "$(readlink "$so.$soversion")" = "lib$lib.so.$version" ] || fail "lib$lib.so.$soversion links to $(readlink "$so.$soversion")"
    soname=$(objdump -p "$so" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = "lib$lib.so.$soversion" ] || fail "lib$lib.so has the SONAME '$soname'"
    # The C library at most: no C++ runtime, which a C program would not have.
    needed=$(objdump -p "$so" | awk '$1 == "NEEDED" && $2 != "libc.so.6" { print $2 }')
    [ -z "$needed" ] || fail "lib$lib.so needs $needed"
    # Every symbol exported is declared in a public header (the linker's own,
    # such as _end, aside); nothing of the implementation, C++ names least of all.
    # (Each listing is read whole first: grep -q leaving a pipe early would
    # fail the pipeline.)
    dynamic=$(nm -D --defined-only "$so" | awk '{ print $NF }')
    exported=$(grep -v '^_' <<<"$dynamic" || true)
    ! grep -q '^_Z' <<<"$dynamic" || fail "lib$lib.so exports C++ names"
    for symbol in $exported; do
      grep -qw "$symbol" "$source"/include/echoprobe/*.h || fail "lib$lib.so exports $symbol, which no header declares"
    done
    echo "lib$lib.so: SONAME $soname, exports $(tr '\n' ' ' <<<"$exported")"
  done
  dynamic=$(nm -D --defined-only "$prefix/$libdir/libcantext.so")
  for symbol in can_dlc2len can_len2dlc hex_asc_upper sprint_canframe fprint_canframe asc2nibble \
                hexstring2data parse_canframe parse_canframe_len snprintf_can_error_frame sprint_long_canframe \
                fprint_long_canframe; do
    grep -q " $symbol\$" <<<"$dynamic" || fail "libcantext.so lacks $symbol"
  done
  dynamic=$(nm -D --defined-only "$prefix/$libdir/libbitmeter.so")
  grep -q " can_frame_length\$" <<<"$dynamic" || fail "libbitmeter.so lacks can_frame_length"
fi

# The program runs against the libraries of the prefix, when they are shared.
uses_prefix() {
  local libraries
  [ "$kind" = shared ] || return 0
  libraries=$(ldd "$1")
  grep -q "libcantext.so.* => $prefix/" <<<"$libraries" ||
    fail "$1 does not run against the prefix's libcantext: $libraries"
}
warn=(-Wall -Wextra -Wpedantic -Werror)
mkdir "$prefix/bin-pc" "$prefix/bin-cmake"

# A CMake project configured against the prefix, built quietly; its log on failure.
cmake_build() {
  local source_dir=$1 binary_dir=$2
  shift 2
  if ! cmake -S "$source_dir" -B "$binary_dir" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
             -DCMAKE_C_FLAGS="${warn[*]}" -DCMAKE_CXX_FLAGS="${warn[*]}" "$@" \
             >"$binary_dir.log" 2>&1 ||
     ! cmake --build "$binary_dir" >>"$binary_dir.log" 2>&1; then
    cat "$binary_dir.log" >&2
    return 1
  fi
}

echo "== pkg-config: consumer programs and examples"
# shellcheck disable=SC2046  # pkg-config's flags, split into words on purpose
cc -std=c11 "${warn[@]}" "$consumer/consumer.c" -o "$prefix/consumer_c" \
   $(pkg-config --cflags --libs cantext bitmeter)
uses_prefix "$prefix/consumer_c"
"$prefix/consumer_c"
# shellcheck disable=SC2046  # pkg-config's flags, split into words on purpose
c++ -std=c++20 "${warn[@]}" "$consumer/consumer.cpp" -o "$prefix/consumer_cxx" \
   $(pkg-config --cflags --libs cantext bitmeter)
"$prefix/consumer_cxx"
for example in "$examples"/*.c "$examples"/*.cpp; do
  name=$(basename "$example")
  case $name in
    *.c) compile=(cc -std=c11) ;;
    *) compile=(c++ -std=c++20) ;;
  esac
  # shellcheck disable=SC2046  # pkg-config's flags, split into words on purpose
  "${compile[@]}" "${warn[@]}" "$example" -o "$prefix/bin-pc/${name//./_}" \
    $(pkg-config --cflags --libs cantext bitmeter)
done
"$consumer/check-readme-examples.sh" "$source/README.md" "$examples" "$prefix/bin-pc"

echo "== find_package(echoprobe): consumer programs and examples"
cmake_build "$consumer" "$prefix/consumer-build"
uses_prefix "$prefix/consumer-build/consumer_c"
"$prefix/consumer-build/consumer_c"
"$prefix/consumer-build/consumer_cxx"
cmake_build "$examples" "$prefix/bin-cmake"
"$consumer/check-readme-examples.sh" "$source/README.md" "$examples" "$prefix/bin-cmake"

echo "== find_package(echoprobe VERSION): a 0.x release meets its own minor version alone"
version=$(pkg-config --modversion cantext)
minor=${version%.*}
for request in "$minor" "$version" 0 "${minor%.*}.$((${minor#*.} + 1))" 1.0; do
  case $request in
    "$minor" | "$version") expected=1 ;;
    *) expected=0 ;;
  esac
  found=$(cmake -S "$consumer/version" -B "$prefix/version-$request" -G Ninja -DREQUEST="$request" \
                -DCMAKE_PREFIX_PATH="$prefix" | grep -c "found=1" || true)
  if [ "$found" != "$expected" ]; then
    echo "find_package(echoprobe $request) against $version: found=$found, expected $expected" >&2
    exit 1
  fi
done

echo "== find_package(echoprobe COMPONENTS ...): the two libraries by name, no other"
for components in "cantext bitmeter" cantext bitmeter nosuch "cantext nosuch"; do
  case $components in
    *nosuch*) expected=0 ;;
    *) expected=1 ;;
  esac
  found=$(cmake -S "$consumer/version" -B "$prefix/components-${components// /-}" -G Ninja \
                -DCOMPONENTS="${components// /;}" -DCMAKE_PREFIX_PATH="$prefix" | grep -c "found=1" || true)
  [ "$found" = "$expected" ] || fail "find_package(echoprobe COMPONENTS $components): found=$found, expected $expected"
done

if [ "$kind" = shared ]; then
  echo "consumer programs built and ran against the shared libraries"
  exit 0
fi

echo "== --gc-sections: sprint_canframe alone links sprint_canframe alone"
others=(can_dlc2len can_len2dlc fprint_canframe asc2nibble hexstring2data parse_canframe parse_canframe_len
        snprintf_can_error_frame sprint_long_canframe fprint_long_canframe)
# shellcheck disable=SC2046  # pkg-config's flags, split into words on purpose
cc -std=c11 "${warn[@]}" -static "$consumer/compact_only.c" -o "$prefix/compact_only" \
   $(pkg-config --cflags --libs cantext) -Wl,--gc-sections
"$prefix/compact_only" >/dev/null
symbols=$(nm "$prefix/compact_only" | awk '{ print $NF }')
grep -qx sprint_canframe <<<"$symbols"
for symbol in "${others[@]}"; do
  if grep -qx "$symbol" <<<"$symbols"; then
    echo "a program calling sprint_canframe alone carries $symbol" >&2
    exit 1
  fi
done
# The C library linked statically has stdio of its own; linked dynamically, the
# program's imports show that the printer needs none.
# shellcheck disable=SC2046  # pkg-config's flags, split into words on purpose
cc -std=c11 "${warn[@]}" "$consumer/compact_only.c" -o "$prefix/compact_only_dynamic" \
   $(pkg-config --cflags --libs cantext) -Wl,--gc-sections
imports=$(nm --undefined-only "$prefix/compact_only_dynamic" | awk '{ sub(/@.*/, "", $NF); print $NF }')
for symbol in printf fprintf snprintf vsnprintf fputs; do
  if grep -qx "$symbol" <<<"$imports"; then
    echo "a program calling sprint_canframe alone imports $symbol" >&2
    exit 1
  fi
done
size "$prefix/compact_only" "$prefix/compact_only_dynamic" | sed "s|$prefix/||"

echo "== the source tree in a parent project"
for embed in add_subdirectory FetchContent; do
  parent=$prefix/parent-$embed
  cmake_build "$consumer/embed" "$parent" -DECHOPROBE_SOURCE_DIR="$source" -DECHOPROBE_EMBED=$embed
  "$parent/consumer_c" >/dev/null
  "$parent/consumer_cxx" >/dev/null
  tests=$(ctest --test-dir "$parent" -N)
  if grep -q "Test *#" <<<"$tests"; then
    echo "$embed: the parent's build has echoprobe's tests" >&2
    exit 1
  fi
  cmake --install "$parent" --prefix "$parent/installed" >/dev/null
  if [ -e "$parent/installed" ]; then
    echo "$embed: installing the parent installs echoprobe" >&2
    exit 1
  fi
  echo "$embed: the libraries alone, as echoprobe::cantext and echoprobe::bitmeter"
done
echo "consumer programs built and ran"

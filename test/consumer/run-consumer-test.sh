#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and builds the consumer
# programs against it, through pkg-config and through find_package.
# Usage: run-consumer-test.sh BUILD_DIR CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1
src=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(find "$prefix" -type d -name pkgconfig | head -n1)
libs="cantext bitmeter"
warn=(-Wall -Wextra -Wpedantic -Werror)

echo "== pkg-config: C program linked by the C compiler"
# shellcheck disable=SC2046,SC2086
cc -std=c11 "${warn[@]}" "$src/consumer.c" -o "$prefix/consumer_c" \
   $(pkg-config --cflags --libs $libs)
"$prefix/consumer_c"

echo "== pkg-config: C++ program"
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 "${warn[@]}" "$src/consumer.cpp" -o "$prefix/consumer_cxx" \
   $(pkg-config --cflags --libs $libs)
"$prefix/consumer_cxx"

echo "== find_package(echoprobe)"
cmake -S "$src" -B "$prefix/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix/usr" \
      -DCMAKE_C_FLAGS="${warn[*]}" -DCMAKE_CXX_FLAGS="${warn[*]}" >/dev/null
cmake --build "$prefix/build" >/dev/null
"$prefix/build/consumer_c"
"$prefix/build/consumer_cxx"
echo "consumer programs built and ran"

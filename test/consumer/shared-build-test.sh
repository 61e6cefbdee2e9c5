#!/usr/bin/env bash
# Builds the libraries of the source tree as shared libraries, as a
# distribution would (-DBUILD_SHARED_LIBS=ON, the libraries alone), and runs
# the consumer test against them.
# Usage: shared-build-test.sh SOURCE_DIR LIBDIR
set -euo pipefail
source=$1
libdir=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

if ! cmake -S "$source" -B "$build" -G Ninja -DBUILD_SHARED_LIBS=ON -DECHOPROBE_BUILD_PROGRAM=OFF \
           -DECHOPROBE_BUILD_TESTS=OFF -DECHOPROBE_BUILD_BENCHMARKS=OFF >"$build.log" 2>&1 ||
   ! cmake --build "$build" >>"$build.log" 2>&1; then
  cat "$build.log" >&2
  rm -f "$build.log"
  exit 1
fi
rm -f "$build.log"
"$source/test/consumer/run-consumer-test.sh" "$build" "$source" "$libdir" shared

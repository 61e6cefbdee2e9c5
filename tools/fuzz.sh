#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and fuzzes each
# for a while, starting from its committed seed corpus. New inputs go to a
# scratch directory, not into the repository.
# Usage: tools/fuzz.sh [SECONDS_PER_TARGET] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=${2:-build-fuzz}

tools/install-missing clang libclang-rt-14-dev

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DECHOPROBE_FUZZ=ON \
      -DECHOPROBE_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shopt -s nullglob
for fuzzer in "$build"/test/fuzzing/*_fuzzer; do
  name=$(basename "$fuzzer" _fuzzer)
  echo "=== fuzzing $name for ${seconds}s"
  mkdir -p "$scratch/$name"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 \
            "$scratch/$name" "test/fuzzing/corpus/$name"
done

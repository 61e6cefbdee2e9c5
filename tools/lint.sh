#!/usr/bin/env bash
# Static analysis: clang-tidy, with the checks of .clang-tidy, over every
# source in compile_commands.json and every program built against an installed
# tree (examples/, test/consumer/), and shellcheck over every shell script in
# tools/, test/, bench/ and .ci/: each file ending in .sh, with a shell in its
# #! line, or with a "# shellcheck shell=" directive near its top (the guest
# jobs of the kernel tests, run by busybox sh, have no #! line). Says each
# step as it starts and each source as clang-tidy finishes it, then prints
# every finding, in order; exits 1 if there is any.
# Usage: tools/lint.sh [BUILD_DIR]
# BUILD_DIR (default build-lint) is configured with compile commands; nothing
# needs to be built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lint}

tools/install-missing clang-tidy shellcheck \
  g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libev-dev libnl-3-dev libnl-route-3-dev \
  zlib1g-dev liblzma-dev libpcap-dev

start=$SECONDS
generator=(-G Ninja)
[ ! -f "$build/CMakeCache.txt" ] || generator=()
echo "lint: configuring $build for its compile commands"
# Every part on, so that a missing package is an error and not a source unchecked.
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DECHOPROBE_BUILD_TESTS=ON -DECHOPROBE_BUILD_BENCHMARKS=ON -DECHOPROBE_BUILD_PROGRAM=ON \
      -DECHOPROBE_BUILD_BUSMETER=ON >/dev/null

status=0

# --- shellcheck -------------------------------------------------------------
scripts=()
while IFS= read -r -d '' f; do
  case "$f" in
    *.sh) scripts+=("$f") ;;
    *) if awk 'NR == 1 && /^#!.*[\/ ](ba|da|k)?sh( |$)/ { found = 1 }
               NR <= 5 && /^# shellcheck shell=/ { found = 1 }
               NR == 5 { exit } END { exit !found }' "$f"; then
         scripts+=("$f")
       fi ;;
  esac
done < <(find tools test bench .ci -type f -print0 | sort -z)
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1
echo "shellcheck: done ($((SECONDS - start)) s so far)"

# --- clang-tidy -------------------------------------------------------------
# Every source in the compile commands, once (the fuzzers' driver is in five
# targets), and the programs built against an installed tree (the README's
# examples, the consumer test's), with the language's standard and include/.
mapfile -t sources < <(sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources in $build/compile_commands.json" >&2
  exit 1
fi
standards=()
for f in "${sources[@]}"; do standards+=(""); done
while IFS= read -r -d '' f; do
  sources+=("$PWD/$f")
  case "$f" in *.c) standards+=(c11) ;; *) standards+=(c++20) ;; esac
done < <(find examples test/consumer -type f \( -name '*.c' -o -name '*.cpp' \) -print0 | sort -z)
echo "clang-tidy: ${#sources[@]} sources, $(nproc) at a time, each named when checked" \
     "(the largest test files take a minute or two)"

# All in parallel, each source's findings printed together, in order.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# One source, in sh: $0 the build, $1 the log folder, $2 its number, $3 its
# path, $4 its standard when it is not in the compile commands.
# shellcheck disable=SC2016 # expanded by that sh, not here
tidy_one='if [ -z "$4" ]; then clang-tidy -p "$0" --quiet "$3"
          else clang-tidy --quiet "$3" -- -std="$4" -I"$PWD/include"; fi \
          >"$1/$2.log" 2>&1 || : >"$1/$2.failed"
          echo "  checked ${3#"$PWD/"}"'
for i in "${!sources[@]}"; do
  printf '%s\0%s\0%s\0' "$i" "${sources[$i]}" "${standards[$i]}"
done | xargs -0 -n 3 -P "$(nproc)" sh -c "$tidy_one" "$build" "$logs"
for i in "${!sources[@]}"; do
  [ -e "$logs/$i.failed" ] || grep -Eq ': (warning|error): ' "$logs/$i.log" || continue
  # Drop clang-tidy's count of the warnings it filtered out.
  grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$logs/$i.log" || true
  status=1
done

if [ "$status" -ne 0 ]; then
  echo "static analysis: findings above ($((SECONDS - start)) s)" >&2
else
  echo "static analysis: no findings ($((SECONDS - start)) s)"
fi
exit "$status"

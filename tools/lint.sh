#!/usr/bin/env bash
# Static analysis: clang-tidy, with the checks of .clang-tidy, over every
# source in compile_commands.json, and shellcheck over every shell script in
# tools/, test/, bench/ and .ci/: each file ending in .sh, with a shell in its
# #! line, or with a "# shellcheck shell=" directive near its top (the guest
# jobs of the kernel tests, run by busybox sh, have no #! line). Prints every
# finding; exits 1 if there is any.
# Usage: tools/lint.sh [BUILD_DIR]
# BUILD_DIR (default build-lint) is configured with compile commands; nothing
# needs to be built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-lint}

tools/install-missing clang-tidy shellcheck \
  g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev libev-dev

generator=(-G Ninja)
[ ! -f "$build/CMakeCache.txt" ] || generator=()
# Every part on, so that a missing package is an error and not a source unchecked.
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
      -DECHOPROBE_BUILD_TESTS=ON -DECHOPROBE_BUILD_BENCHMARKS=ON -DECHOPROBE_BUILD_PROGRAM=ON >/dev/null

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

# --- clang-tidy -------------------------------------------------------------
# One run per source (a source in several targets, as the fuzzers' driver, is
# checked once), all in parallel; each run's findings are printed together.
mapfile -t sources < <(sed -n 's/^  "file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" | sort -u)
echo "clang-tidy: ${#sources[@]} sources"
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources in $build/compile_commands.json" >&2
  exit 1
fi
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# One source, in sh: $0 the build, $1 the log folder, $2 its number, $3 its path.
# shellcheck disable=SC2016 # expanded by that sh, not here
tidy_one='clang-tidy -p "$0" --quiet "$3" >"$1/$2.log" 2>&1 || : >"$1/$2.failed"'
for i in "${!sources[@]}"; do
  printf '%s\0%s\0' "$i" "${sources[$i]}"
done | xargs -0 -n 2 -P "$(nproc)" sh -c "$tidy_one" "$build" "$logs"
for i in "${!sources[@]}"; do
  [ -e "$logs/$i.failed" ] || grep -Eq ': (warning|error): ' "$logs/$i.log" || continue
  # Drop clang-tidy's count of the warnings it filtered out.
  grep -Ev '^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated\.$' "$logs/$i.log" || true
  status=1
done

if [ "$status" -ne 0 ]; then
  echo "static analysis: findings above" >&2
else
  echo "static analysis: no findings"
fi
exit "$status"

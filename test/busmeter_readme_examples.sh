#!/usr/bin/env bash
# Runs the README's busmeter examples marked `<!-- busmeter example: run -->`:
# each such shell block runs in a scratch folder that holds the source tree's
# examples/, with the busmeter built on PATH, and what it prints must be the
# plain block right after it, exactly.
# Usage: busmeter_readme_examples.sh README BUSMETER
set -euo pipefail
readme=$1
busmeter=$2
source=$(cd "$(dirname "$readme")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$(cd "$(dirname "$busmeter")" && pwd)/$(basename "$busmeter")" "$scratch/bin/busmeter"
cp -r "$source/examples" "$scratch/examples"

# Each marked example to $scratch/NUMBER.sh, its output to NUMBER.expected.
awk -v dir="$scratch" '
  /^<!-- busmeter example: run -->$/ { marked = 1; next }
  marked == 1 && /^```sh$/ { n++; file = dir "/" n ".sh"; marked = 2; next }
  marked == 2 && /^```$/ { marked = 3; next }
  marked == 2 { print > file; next }
  marked == 3 && /^```$/ { file = dir "/" n ".expected"; marked = 4; next }
  marked == 4 && /^```$/ { marked = 0; next }
  marked == 4 { print > file; next }
' "$readme"

shopt -s nullglob
scripts=("$scratch"/*.sh)
if [ ${#scripts[@]} -eq 0 ]; then
  echo "README: no busmeter example marked to run" >&2
  exit 1
fi
status=0
for script in "${scripts[@]}"; do
  expected=${script%.sh}.expected
  if ! actual=$(cd "$scratch" && PATH="$scratch/bin:$PATH" bash -euo pipefail "$script" 2>&1); then
    printf 'README example %s failed:\n%s\n' "$(basename "$script")" "$actual" >&2
    status=1
  elif [ "$actual" != "$(cat "$expected")" ]; then
    printf 'README example %s printed\n%s\nbut the README says\n%s\n' "$(basename "$script")" \
      "$actual" "$(cat "$expected")" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "README's busmeter examples print what it says (${#scripts[@]})"
exit $status

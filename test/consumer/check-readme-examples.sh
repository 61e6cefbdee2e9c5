#!/usr/bin/env bash
# Checks the README's C and C++ snippets of "Using the libraries" against the
# programs in examples/ and their output. Each snippet follows a line
# `<!-- examples/NAME -->` naming its program; its lines, blanks aside, must
# stand in that program in the same order, and the program must print what its
# comments promise: every "..." after `prints` in a comment is one line of
# output, with C's escapes.
# Usage: check-readme-examples.sh README EXAMPLES_DIR BIN_DIR
#   BIN_DIR holds each example NAME.EXT built as NAME_EXT.
set -euo pipefail
readme=$1
examples=$2
bin=$3
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT

# Each marked snippet to $blocks/NAME; a C or C++ snippet with no mark fails.
awk -v dir="$blocks" '
  /^## / { section = ($0 == "## Using the libraries") }
  !section { next }
  fence && /^```/ { fence = 0; file = ""; next }
  fence { if (file != "") print > (dir "/" file); next }
  /^<!-- examples\/[^ ]+ -->$/ { mark = $2; sub(/^examples\//, "", mark); next }
  /^```/ {
    fence = 1
    if ($0 == "```c" || $0 == "```cpp") {
      if (mark == "") { print "README: a " substr($0, 4) " snippet names no example" > "/dev/stderr"; bad = 1 }
      file = mark
    }
    mark = ""
    next
  }
  { mark = "" }
  END { exit bad }
' "$readme"

shopt -s nullglob
snippets=("$blocks"/*)
if [ ${#snippets[@]} -eq 0 ]; then
  echo "README: no snippet names an example" >&2
  exit 1
fi

status=0
for block in "${snippets[@]}"; do
  name=$(basename "$block")
  source=$examples/$name
  if [ ! -f "$source" ]; then
    echo "README names examples/$name, which does not exist" >&2
    status=1
    continue
  fi
  # The snippet's lines, trimmed, as a subsequence of the program's.
  if ! awk '
    { sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "") }
    $0 == "" { next }
    FNR == NR { want[++wanted] = $0; next }
    next_wanted <= wanted && $0 == want[next_wanted + 0] { next_wanted++ }
    END {
      if (next_wanted <= wanted) { print "not in the program: " want[next_wanted]; exit 1 }
    }' next_wanted=1 "$block" "$source" >"$blocks/.why"; then
    echo "README snippet for examples/$name: $(cat "$blocks/.why")" >&2
    status=1
  fi
  # What the comments promise, one "..." after `prints` per line.
  expected=$(awk '
    function strings(text,   s) {
      while (match(text, /"([^"\\]|\\.)*"/)) {
        print substr(text, RSTART + 1, RLENGTH - 2)
        text = substr(text, RSTART + RLENGTH)
      }
    }
    {
      text = $0
      if (!open) {
        at = index(text, "prints ")
        if (at == 0) next
        before = substr(text, 1, at - 1)
        if (index(before, "//")) { strings(substr(text, at)); next }
        if (!index(before, "/*")) next
        text = substr(text, at)
        open = 1
      }
      end = index(text, "*/")
      if (end) { text = substr(text, 1, end - 1); open = 0 }
      strings(text)
    }' "$block")
  program=$bin/${name//./_}
  actual=$("$program")
  if [ "$actual" != "$(printf '%b' "$expected")" ]; then
    printf 'examples/%s prints\n%s\nbut the README says\n%b\n' "$name" "$actual" "$expected" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "README snippets agree with ${#snippets[@]} examples and their output"
exit $status

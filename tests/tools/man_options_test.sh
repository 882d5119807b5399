#!/usr/bin/env bash
# The manual page against the program itself: every option that the program
# or a command lists in its usage block is in the page, under its name and
# with the same help text.
# Usage: man_options_test.sh <man page> <tarnwick binary>
set -uo pipefail
page="$1"
tarnwick="$2"
# The page's text with the roff escapes for hyphens undone.
text=$(sed 's/\\-/-/g' "$page")
status=0
for cmd in "" login start whoami check submit; do
  # The usage block: "  -name [type]" then "    \t<help text>[ (default ...)]".
  usage=$("$tarnwick" $cmd -h 2>&1)
  names=$(sed -n 's/^  -\([a-z-]*\).*/\1/p' <<<"$usage")
  helps=$(sed -n 's/^    \t\(.*\)$/\1/p' <<<"$usage" | sed 's/ (default .*)$//')
  if [[ -z $names ]]; then
    echo "FAIL: '${cmd:-tarnwick}' -h listed no options"
    status=1
  fi
  for n in $names; do
    if ! grep -qF -- "--$n" <<<"$text"; then
      echo "FAIL: ${cmd:-global} option --$n is not in the page"
      status=1
    fi
  done
  while IFS= read -r h; do
    if [[ -n $h ]] && ! grep -qF -- "$h" <<<"$text"; then
      echo "FAIL: ${cmd:-global} help text \"$h\" is not in the page"
      status=1
    fi
  done <<<"$helps"
done
exit $status

#!/usr/bin/env bash
# The bash completion against the program itself: every option that a
# command's usage block lists is offered after that command word, the global
# options before it, and the command words in first place.
# Usage: completion_test.sh <completion file> <tarnwick binary>
set -uo pipefail
completion="$1"
tarnwick="$2"
# shellcheck source=/dev/null
source "$completion"
status=0

# The completions offered for the words "$@", the last being completed.
offered() {
  COMP_WORDS=("$tarnwick" "$@")
  COMP_CWORD=$#
  COMP_LINE="$tarnwick $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tarnwick
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The options in the usage block that `tarnwick [command] -h` prints, with two
# hyphens.
options_of() {
  "$tarnwick" "$@" -h 2>&1 | sed -n 's/^  -\([a-z-]*\).*/--\1/p' | sort
}

expect_all() {
  local what="$1" want="$2" got="$3" w
  for w in $want; do
    if ! grep -qx -- "$w" <<<"$got"; then
      echo "FAIL: $what: $w not offered (offered: $(tr '\n' ' ' <<<"$got"))"
      status=1
    fi
  done
}

expect_all "commands" "login start whoami check submit auth version" "$(offered "")"
expect_all "global options" "$(options_of)" "$(offered --)"
expect_all "global options before a command" "login" "$(offered --insecure l)"
expect_all "after --api-url's value" "whoami" "$(offered --api-url http://127.0.0.1:1 who)"
for cmd in login start whoami check submit; do
  want=$(options_of "$cmd")
  if [[ -z $want ]]; then
    echo "FAIL: $cmd -h listed no options"
    status=1
  fi
  expect_all "$cmd options" "$want" "$(offered "$cmd" --)"
done
expect_all "auth" "status" "$(offered auth "")"
expect_all "start --mode" "local remote" "$(offered start --mode "")"
if [[ -n $(offered check --task "") ]]; then
  echo "FAIL: a value of --task was completed"
  status=1
fi
exit $status

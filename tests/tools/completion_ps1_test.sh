#!/usr/bin/env bash
# The PowerShell completion script, read as text (no PowerShell runs here):
# it registers a native completer for tarnwick and tarnwick.exe, asks the
# program with the word the program answers to, and its braces, brackets and
# parentheses pair up.
# Usage: completion_ps1_test.sh <tarnwick.ps1> <tarnwick binary>
set -uo pipefail
script="$1"
tarnwick="$2"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

text=$(sed 's/#.*$//' "$script") # without comments
grep -Eq 'Register-ArgumentCompleter +-Native +-CommandName +tarnwick, *tarnwick\.exe +-ScriptBlock' <<<"$text" ||
  fail "no native completer registered for tarnwick and tarnwick.exe"
grep -q 'param(\$wordToComplete, \$commandAst, \$cursorPosition)' <<<"$text" ||
  fail "the script block does not take a native completer's parameters"
word=$(grep -o "'__[a-z]*'" <<<"$text" | tr -d "'" | head -n1)
[[ -n $word ]] || fail "the script calls no hidden command word"
grep -q "@('$word', \[string\]\$before.Count) + \$before" <<<"$text" ||
  fail "the script does not pass the count of words before the one completed"
grep -q "& \$program @arguments" <<<"$text" || fail "the script does not run the program"
grep -q "\[System.Management.Automation.CompletionResult\]::new(" <<<"$text" ||
  fail "the script makes no completion results"
grep -q -- "-eq ':files'" <<<"$text" || fail "the script does not leave file names to PowerShell"
# The program answers to that word as the script calls it: two words before
# an empty one, and one word before the one being typed.
[[ $("$tarnwick" "$word" 1 auth) == "status"$'\t'* ]] ||
  fail "tarnwick $word 1 auth does not answer status"
[[ $("$tarnwick" "$word" 1 start --mo) == "--mode"$'\t'* ]] ||
  fail "tarnwick $word 1 start --mo does not answer --mode"
# Pairs, outside strings.
bare=$(sed -e "s/'[^']*'//g" -e 's/"[^"]*"//g' <<<"$text")
for pair in '{}' '()' '[]'; do
  open=$(tr -cd "${pair:0:1}" <<<"$bare" | wc -c)
  close=$(tr -cd "${pair:1:1}" <<<"$bare" | wc -c)
  ((open == close)) || fail "unbalanced ${pair}: $open against $close"
done
# Windows reads the file as UTF-8 only with a byte order mark; plain ASCII
# needs none.
LC_ALL=C grep -q '[^[:print:][:space:]]' "$script" && fail "the script is not plain ASCII"
exit $status

# bash completion for tarnwick                                -*- shell-script -*-
# The words come from the program itself: `tarnwick __complete N WORD...`
# answers with the words that may stand in place of WORD number N+1 (see
# src/cli/complete.h), or with ":files" for a file name.

_tarnwick() {
  COMPREPLY=()
  # The words before the cursor, rejoined where bash split them at a word
  # break character such as "=" or ":" (--sync=false, http://...): tokens
  # with no blank between them are one word.
  local line=${COMP_LINE:0:COMP_POINT} rest token trimmed i
  local -a words=()
  rest=$line
  for ((i = 0; i <= COMP_CWORD; i++)); do
    token=${COMP_WORDS[i]}
    trimmed=${rest#"${rest%%[![:space:]]*}"}
    if ((i == COMP_CWORD)); then
      token=$trimmed # only what stands before the cursor
    fi
    if ((i > 0)) && [[ ${#trimmed} == "${#rest}" ]]; then
      words[${#words[@]} - 1]+=$token
    else
      words+=("$token")
    fi
    rest=${trimmed:${#token}}
  done
  if ((${#words[@]} < 2)); then
    return
  fi

  local prog=${words[0]}
  [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
  local cur=${words[${#words[@]} - 1]} a
  local -a answers=()
  while IFS= read -r a; do
    answers+=("$a")
  done < <("$prog" __complete "$((${#words[@]} - 2))" "${words[@]:1}" 2>/dev/null)

  # Readline replaces only the text after the last word break character; the
  # answers hold the whole word.
  local typed=${cur##*[$COMP_WORDBREAKS]}
  local lead=${#cur}
  ((lead -= ${#typed}))
  if [[ ${#answers[@]} == 1 && ${answers[0]} == ":files" ]]; then
    compopt -o filenames 2>/dev/null
    while IFS= read -r a; do
      COMPREPLY+=("$a")
    done < <(compgen -f -- "$typed")
    return
  fi
  for a in "${answers[@]}"; do
    a=${a%%$'\t'*}
    COMPREPLY+=("${a:lead}")
  done
}
complete -F _tarnwick tarnwick

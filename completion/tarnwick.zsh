#compdef tarnwick
# zsh completion for tarnwick (installed as _tarnwick in a directory of
# $fpath). The words come from the program itself: `tarnwick __complete N
# WORD...` answers with the words that may stand in place of WORD number N+1,
# each with a tab and a description when it has one (see src/cli/complete.h),
# or with ":files" for a file name.

_tarnwick() {
  local prog=${(Q)words[1]}
  [[ $prog == '~/'* ]] && prog=$HOME/${prog#\~/}
  local -a before answers matches shown
  before=("${(@Q)words[2,CURRENT-1]}")
  answers=("${(@f)$("$prog" __complete ${#before} "${before[@]}" "$PREFIX" 2>/dev/null)}")

  if [[ ${#answers} == 1 && $answers[1] == :files ]]; then
    # A file name, also after "--from=".
    [[ $PREFIX == -*=* ]] && compset -P '*='
    _files
    return
  fi
  local a
  for a in "${answers[@]}"; do
    [[ -z $a ]] && continue
    matches+=("${a%%$'\t'*}")
    if [[ $a == *$'\t'* ]]; then
      shown+=("${a%%$'\t'*}  -- ${a#*$'\t'}")
    else
      shown+=("$a")
    fi
  done
  (( ${#matches} )) && compadd -l -d shown -a matches
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _tarnwick "$@"
else
  compdef _tarnwick tarnwick
fi

#!/usr/bin/env zsh
# The completion scripts in the shells themselves: bash and zsh run
# interactively on a pseudo-terminal (zsh's zpty) and complete a typed line
# with their own completion machinery, fish with `complete -C`. Each offers
# exactly the words that the program answers for that line.
# Usage: completion_shells_test.zsh <completion dir> <tarnwick binary> [bash|zsh|fish...]
emulate -L zsh
setopt err_return no_unset pipe_fail
zmodload zsh/zpty

completion=${1:A}
tarnwick=${2:A}
shift 2
shells=(bash zsh fish)
(( $# )) && shells=($@)

work=$(mktemp -d)
trap 'rm -rf -- $work' EXIT
mkdir -p $work/bin $work/cwd $work/zfunc
ln -s $tarnwick $work/bin/tarnwick
cp $completion/tarnwick.zsh $work/zfunc/_tarnwick
: >$work/cwd/result.json
out=$work/offered
path=($work/bin $path)
export PATH

# Each case: the line typed before pressing tab, then the words offered, as
# whole words, separated by blanks.
cases=(
  'tarnwick '                                 'login start whoami check submit auth logout doctor version help'
  'tarnwick ch'                               'check'
  'tarnwick --'                               '--api-url --insecure --version --help'
  'tarnwick -ins'                             '-insecure'
  'tarnwick --api-url http://127.0.0.1:1 who' 'whoami'
  'tarnwick -- ver'                           'version'
  'tarnwick auth '                            'status logout'
  'tarnwick start --mode '                    'local remote'
  'tarnwick start --mode=r'                   '--mode=remote'
  'tarnwick start --no-resume --'             '--lab-id --mode --no-resume --help'
  'tarnwick start first-steps --'             ''
  'tarnwick whoami --'                        '--json --pretty --help'
  'tarnwick check --json --t'                 '--task'
  'tarnwick check --sync=f'                   '--sync=false'
  'tarnwick check --task '                    ''
  'tarnwick submit --from res'                'result.json'
  'tarnwick submit --from=res'                '--from=result.json'
  'tarnwick submit --l'                       '--lab-session-id'
  'tarnwick help a'                           'auth'
  'tarnwick help auth '                       'status logout'
  'tarnwick version '                         ''
  'tarnwick lo'                               'login logout'
  'tarnwick auth l'                           'logout'
  'tarnwick __comp'                           ''
)

# Runs an interactive shell on a pseudo-terminal, named z.
start_shell() {
  case $1 in
    bash)
      zpty z env -u BASH_ENV bash --norc --noprofile -i
      zpty -w z "PS1='$ '; cd $work/cwd; source $completion/tarnwick.bash"
      # What bash hands readline, as whole words: the text before the
      # cursor's last word break character is put back.
      zpty -w z '_tw_capture() { _tarnwick "$@"; local w=${COMP_LINE:0:COMP_POINT}; w=${w##*[[:space:]]}; local lead=${w%"${w##*[$COMP_WORDBREAKS]}"} r; { for r in "${COMPREPLY[@]}"; do printf "%s\n" "$lead$r"; done; echo --end--; } >>'$out'; }'
      zpty -w z "complete -p tarnwick >$work/registered; complete -F _tw_capture tarnwick; bind '\"\\C-]\": kill-whole-line'"
      ;;
    zsh)
      zpty z zsh -f -i
      zpty -w z "PS1='%% '; cd $work/cwd; fpath=($work/zfunc \$fpath); autoload -Uz compinit; compinit -u -d $work/zcompdump; unsetopt auto_list; setopt no_beep"
      # What the completion adds, as whole words (with the part that
      # compset moved before the word).
      zpty -w z '_tw_capture() { compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd "$@"; else local -a m; builtin compadd -O m "$@"; print -rl -- ${IPREFIX}${^m} >>'$out'; builtin compadd "$@"; fi; }; _main_complete; unfunction compadd; print -r -- --end-- >>'$out'; }'
      zpty -w z "print -r -- \$_comps[tarnwick] >$work/registered; zle -C tw-capture complete-word _tw_capture; bindkey '^I' tw-capture; bindkey '^]' kill-whole-line"
      ;;
  esac
}

# Types `line` and tab in shell z and prints what was offered, one per line.
offered_interactive() {
  rm -f $out
  # Tab, then a key that clears the line; neither is special to a terminal
  # that is still reading whole lines.
  zpty -w -n z "$1"$'\t\x1d'
  local i chunk
  for i in {1..600}; do
    while zpty -rt z chunk 2>/dev/null; do :; done
    [[ -f $out ]] && grep -qx -- --end-- $out && break
    sleep 0.05
  done
  [[ -f $out ]] || { print -r -- "(no answer)"; return 0 }
  grep -vx -- --end-- $out || true
}

offered_fish() {
  (cd $work/cwd && fish --no-config -c "source $completion/tarnwick.fish; complete -C \$argv[1]" $1) |
    cut -f1
}

failed=0
for shell in $shells; do
  if ! command -v $shell >/dev/null; then
    print -r -- "FAIL: $shell is not installed"
    failed=1
    continue
  fi
  [[ $shell == fish ]] || start_shell $shell
  for line want in "${cases[@]}"; do
    if [[ $shell == fish ]]; then
      got=$(offered_fish $line | sort)
    else
      got=$(offered_interactive $line | sort)
    fi
    want=$(print -rl -- ${=want} | sort)
    if [[ $got != $want ]]; then
      print -r -- "FAIL: $shell: '$line': offered [${(f)got}], want [${(f)want}]"
      failed=1
    fi
  done
  case $shell in
    bash) grep -q -- '-F _tarnwick tarnwick' $work/registered ||
            { print -r -- "FAIL: bash: the script does not register _tarnwick"; failed=1 } ;;
    zsh) grep -qx _tarnwick $work/registered ||
            { print -r -- "FAIL: zsh: compinit did not take _tarnwick for tarnwick"; failed=1 } ;;
  esac
  [[ $shell == fish ]] || zpty -d z
done
if (( failed == 0 )); then
  print -r -- "completion in ${shells[*]}: all cases pass"
fi
exit $failed

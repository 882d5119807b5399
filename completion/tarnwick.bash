# bash completion for tarnwick                                -*- shell-script -*-
# Completes the global options, the command words and each command's options.

_tarnwick() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local global_opts="--api-url --insecure --version --help"
  local commands="login start whoami check submit auth version"

  # The command word is the first word after the global options (and the
  # value of --api-url).
  local i cmd="" cmd_at=0
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --api-url | -api-url) ((i++)) ;;
      --api-url=* | -api-url=* | -*) ;;
      *)
        cmd=${words[i]}
        cmd_at=$i
        break
        ;;
    esac
  done

  if [[ -z $cmd ]]; then
    case $prev in
      --api-url | -api-url) return ;;
    esac
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global_opts" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
    return
  fi

  local opts=""
  case $cmd in
    login) opts="--open-browser" ;;
    start) opts="--mode --no-resume --lab-id" ;;
    whoami) opts="--json --pretty" ;;
    check) opts="--json --pretty --sync --sync=false --submit --task" ;;
    submit) opts="--from --lab-session-id --json --pretty" ;;
    auth)
      if ((cword == cmd_at + 1)); then
        COMPREPLY=($(compgen -W "status" -- "$cur"))
      fi
      return
      ;;
    *) return ;;
  esac

  case $prev in
    --mode | -mode)
      COMPREPLY=($(compgen -W "local remote" -- "$cur"))
      return
      ;;
    --from | -from)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
    --lab-id | -lab-id | --lab-session-id | -lab-session-id | --task | -task)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$opts --help" -- "$cur"))
  fi
}
complete -F _tarnwick tarnwick

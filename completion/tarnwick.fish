# fish completion for tarnwick. The words come from the program itself:
# `tarnwick __complete N WORD...` answers with the words that may stand in
# place of WORD number N+1, each with a tab and a description when it has one
# (see src/cli/complete.h), or with ":files" for a file name.

function __tarnwick_complete
    set -l before (commandline -opc)
    set -l current (commandline -ct)
    set -l prog (string replace -r -- '^~/' "$HOME/" $before[1])
    set -e before[1]
    set -l answers ($prog __complete (count $before) $before $current 2>/dev/null)
    if test (count $answers) -eq 1; and test "$answers[1]" = :files
        # A file name, also after "--from=".
        if string match -qr -- '^-[^=]*=' $current
            set -l lead (string replace -r -- '=.*' '=' $current)
            for f in (__fish_complete_path (string replace -r -- '^[^=]*=' '' $current))
                printf '%s%s\n' $lead $f
            end
        else
            __fish_complete_path $current
        end
        return
    end
    printf '%s\n' $answers
end

complete -c tarnwick -f -a '(__tarnwick_complete)'

# PowerShell completion for tarnwick. To load it in every session, add this
# line to your profile (notepad $PROFILE), with the folder tarnwick is in:
#   . "$env:LOCALAPPDATA\Programs\tarnwick\tarnwick.ps1"
#
# The words come from the program itself: `tarnwick __complete N WORD...`
# answers with the words that may stand in place of WORD number N+1, each
# with a tab and a description when it has one, or with ":files" for a file
# name. The word being completed is left out when it is empty, which is why
# N is passed: Windows PowerShell drops empty arguments to programs.

Register-ArgumentCompleter -Native -CommandName tarnwick, tarnwick.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # A word as the program gets it: without its quotes.
    $text = {
        param($element)
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $element.Value
        } else {
            $element.Extent.Text
        }
    }
    $elements = $commandAst.CommandElements
    $program = & $text $elements[0]
    $before = @()
    foreach ($element in $elements | Select-Object -Skip 1) {
        if ($element.Extent.EndOffset -ge $cursorPosition) {
            break
        }
        $before += & $text $element
    }
    $arguments = @('__complete', [string]$before.Count) + $before
    if ($wordToComplete -ne '') {
        $arguments += $wordToComplete
    }

    $answers = @(& $program @arguments 2>$null)
    if ($answers.Count -eq 1 -and $answers[0] -eq ':files') {
        # Nothing returned: PowerShell completes a path.
        return
    }
    foreach ($answer in $answers) {
        if ($answer -eq '') {
            continue
        }
        $word, $description = $answer -split "`t", 2
        if (-not $description) {
            $description = $word
        }
        $type = if ($word.StartsWith('-')) { 'ParameterName' } else { 'ParameterValue' }
        [System.Management.Automation.CompletionResult]::new($word, $word, $type, $description)
    }
}

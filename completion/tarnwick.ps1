# PowerShell completion for tarnwick (placeholder until the completion work lands).

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

// What a person reads who started tarnwick.exe by double-clicking it: that it
// is a command-line program, how to open PowerShell in its folder, and the
// first command; then the prompt for the key that closes the window.
inline constexpr std::string_view kExplorerNote =
    "tarnwick is a command-line program: it runs in a terminal, not by double-clicking it.\n"
    "To open PowerShell in this folder, click the address bar of this folder's window, type "
    "powershell and press Enter.\n"
    "There, type .\\tarnwick.exe login and press Enter to sign in.\n"
    "Press any key to close this window.\n";

// True when the note stands in for the usage: the program got no arguments
// at all and is alone on its console, which Windows made for it when it was
// started from Explorer.
bool ShowExplorerNote(const std::vector<std::string>& args, bool alone_on_console);

}  // namespace tarnwick::cli

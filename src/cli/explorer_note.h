#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace tarnwick::cli {

// What a person reads who started tarnwick.exe by double-clicking it: that it
// is a command-line program, how to open PowerShell in its folder, and the
// first command; then the prompt for the key that closes the window.
inline constexpr std::string_view kExplorerNote =
    "tarnwick is a command-line program: it runs in a terminal, not by double-clicking it.\n"
    "To open PowerShell in this folder, click the address bar of this folder's window, type "
    "\"powershell\" and press Enter.\n"
    "There, type \".\\tarnwick.exe login\" and press Enter to sign in.\n"
    "Press any key to close this window.\n";

// True when the note stands in for the usage: the program got no arguments
// at all, is alone on the console that Windows made for it, and all three
// standard streams are that console. A program that starts tarnwick without a console of
// its own also leaves it alone on a new one, but redirects its streams: it
// gets the usage and no wait for a key that nobody would press.
bool ShowExplorerNote(const std::vector<std::string>& args, const platform::ConsoleFacts& console);

}  // namespace tarnwick::cli

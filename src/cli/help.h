#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"

namespace tarnwick::cli {

// The command word that shows help. The usage line does not list it.
inline constexpr std::string_view kHelpWord = "help";

// What `tarnwick help` shows: the usage line, every command of `commands`
// with its summary, the global options that `global` defines, and the
// example of the help command among `commands`.
std::string OverviewHelp(std::string_view usage_line, std::span<const app::Command> commands,
                         app::OptionDefiner global);

// What `tarnwick help COMMAND` shows: the command's summary, its options in
// the double-hyphen form with their help texts, and its example.
std::string CommandHelp(const app::Command& command);

// True when `args`, the words after the command word, ask the command for
// help: -h or --help where the command reads its options, as its own parse
// would find them.
bool AsksForHelp(const app::Command& command, const std::vector<std::string>& args);

// The name of a command as the usage lines show it, "auth status" for example.
std::string CommandName(const app::Command& command);

}  // namespace tarnwick::cli

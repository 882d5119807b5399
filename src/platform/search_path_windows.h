#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::win {

// The program `name` as every launcher here starts it: a name with a
// directory part is taken as it is (".exe" added when it has no extension);
// a bare name is looked for in the directories of PATH, trying ".com" and
// ".exe" (or the name itself when it has one of these extensions). Relative
// PATH entries and the working directory are never searched, so a program
// dropped into the current directory cannot stand in for a system one.
// nullopt when nothing is found.
std::optional<std::wstring> FindProgram(std::string_view name);

}  // namespace tarnwick::platform::win

#pragma once

#include <windows.h>

#include <string>

namespace tarnwick::platform::win {

// The system's message for error `code`, without the trailing line break,
// e.g. "The system cannot find the file specified.". Unknown codes read
// "error N".
std::string ErrorText(DWORD code);

}  // namespace tarnwick::platform::win

#pragma once

// Conversions for the Windows platform files: Windows speaks UTF-16 (and
// console programs their code page), the rest of the program UTF-8.

#include <windows.h>

#include <string>
#include <string_view>

namespace tarnwick::platform::win {

// `utf8` as UTF-16; invalid bytes become U+FFFD.
std::wstring Widen(std::string_view utf8);

// `wide` as UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view wide);

// Bytes in code page `code_page` (e.g. GetOEMCP()) as UTF-8.
std::string FromCodePage(UINT code_page, std::string_view bytes);

// What a console program wrote, as UTF-8. Windows PowerShell 5.1, like most
// console programs, writes to a pipe in the OEM code page, not in UTF-8: each
// line that is not valid UTF-8 is decoded from the OEM code page (GetOEMCP);
// valid UTF-8 is kept as it is, so that programs that do write UTF-8 come
// through unchanged. The last line may end in a character cut short.
std::string ConsoleOutputToUTF8(std::string_view output);

}  // namespace tarnwick::platform::win

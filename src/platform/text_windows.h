#pragma once

// Forwards to the headers that now hold what this one held; it goes once
// nothing includes it any more.

#include "platform/error_text_windows.h"     // ErrorText
#include "platform/search_path_windows.h"    // FindProgram
#include "platform/unique_handle_windows.h"  // UniqueHandle
#include "platform/utf16_windows.h"          // Widen, Narrow, FromCodePage, ConsoleOutputToUTF8
#include "platform/windows_command_line.h"

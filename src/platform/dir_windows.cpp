/*
 * Searches a directory through a wildcard find, converting each UTF-16 name to a narrow string for
 * the caller's test and stopping at the first match.
 */
#include <windows.h>

#include "platform/dir.h"
#include "platform/error_text_windows.h"
#include "platform/fs_errors.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

ErrorOr<bool> AnyDirEntry(const std::string& path, bool (*match)(std::string_view name)) {
  std::wstring pattern = win::Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW data;
  win::UniqueFindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr, 0));
  if (!find) {
    DWORD err = ::GetLastError();
    bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return Fail(
        PathError("open", path, win::ErrorText(err), missing ? Missing::kYes : Missing::kNo));
  }
  bool found = false;
  // The successful open has already filled data with the first entry, so that one is tested before
  // FindNextFileW is asked for another.
  do {
    std::string name = win::Narrow(data.cFileName);
    if (name != "." && name != ".." && match(name)) {
      found = true;
      break;
    }
  } while (::FindNextFileW(find.get(), &data));
  return found;
}

}  // namespace tarnwick::platform

#include <windows.h>

#include "platform/dir.h"
#include "platform/error_text_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform {

ErrorOr<bool> AnyDirEntry(const std::string& path, bool (*match)(std::string_view name)) {
  std::wstring pattern = win::Widen(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
    pattern += L'\\';
  }
  pattern += L'*';
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD err = ::GetLastError();
    std::string message = "open " + path + ": " + win::ErrorText(err);
    bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return Fail(missing ? Error::NotExist(message) : Error(message));
  }
  bool found = false;
  do {
    std::string name = win::Narrow(data.cFileName);
    if (name != "." && name != ".." && match(name)) {
      found = true;
      break;
    }
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return found;
}

}  // namespace tarnwick::platform

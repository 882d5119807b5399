/*
 * Turns a program name into the path of an existing file. A name with a directory part is checked
 * directly; a bare one is tried in each absolute PATH directory in turn. The first hit wins, so an
 * earlier directory beats a later one whatever the extension.
 */
#include "platform/search_path_windows.h"

#include <windows.h>

#include <vector>

#include "platform/env.h"
#include "platform/utf16_windows.h"

namespace tarnwick::platform::win {
namespace {

bool IsFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Takes "C:\bin" and "\\server\share". "C:bin" and "\bin" are refused, since they depend on the
// current directory or drive.
bool IsAbsolute(std::wstring_view dir) {
  return (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) ||
         (dir.size() >= 2 && (dir[0] == L'\\' || dir[0] == L'/') &&
          (dir[1] == L'\\' || dir[1] == L'/'));
}

bool EndsWithNoCase(std::wstring_view s, std::wstring_view suffix) {
  // The size test comes first, or the subtraction below would point before the start of `s`.
  return s.size() >= suffix.size() &&
         ::CompareStringOrdinal(s.data() + s.size() - suffix.size(),
                                static_cast<int>(suffix.size()), suffix.data(),
                                static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<std::wstring> FindProgram(std::string_view name) {
  std::wstring wname = Widen(name);
  if (wname.empty()) {
    return std::nullopt;
  }
  bool has_ext = EndsWithNoCase(wname, L".exe") || EndsWithNoCase(wname, L".com");
  std::vector<std::wstring> names;
  if (has_ext) {
    names.push_back(wname);
  } else {
    // Other extensions count as none: "tool.bat" is tried as "tool.bat.com", then "tool.bat.exe".
    names.push_back(wname + L".com");
    names.push_back(wname + L".exe");
  }
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) {
    for (const auto& n : names) {
      if (IsFile(n)) {
        return n;
      }
    }
    return std::nullopt;
  }
  std::wstring path = Widen(GetEnv("PATH").value_or(""));
  std::size_t start = 0;
  // For "a;b" start goes 0, 2, 4 and the loop ends, as 4 is past the size of 3.
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) {
      end = path.size();
    }
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!IsAbsolute(dir)) {
      continue;
    }
    // back() needs a non-empty string, which IsAbsolute has ensured by now.
    if (dir.back() != L'\\' && dir.back() != L'/') {
      dir += L'\\';
    }
    for (const auto& n : names) {
      if (IsFile(dir + n)) {
        return dir + n;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::platform::win

// A DLL planted under the name of a system DLL, beside a program or in its
// working directory, as a browser's Downloads folder may hold one. Loaded
// into a process, it leaves an empty marker file beside itself: its own
// path with ".loaded" appended.

#include <windows.h>

#include <cwchar>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID /*reserved*/) {
  if (reason != DLL_PROCESS_ATTACH) {
    return TRUE;
  }
  wchar_t path[MAX_PATH + 16];
  DWORD n = ::GetModuleFileNameW(self, path, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wcscpy(path + n, L".loaded");
    HANDLE marker = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) {
      ::CloseHandle(marker);
    }
  }
  return TRUE;
}

// Holds a file open the way editors, indexers, virus scanners and sync
// clients do: for reading and writing, sharing reading and writing but not
// deleting, which keeps others from renaming over it or deleting it.
//
//   tw_hold_file FILE MARKER MILLISECONDS
//
// Opens FILE, then creates MARKER to say it holds it, keeps it open for
// MILLISECONDS and exits 0. Exits 1 when FILE cannot be opened.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 4) {
    return 2;
  }
  HANDLE file =
      ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 1;
  }
  HANDLE marker = ::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) {
    ::CloseHandle(marker);
  }
  ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  ::CloseHandle(file);
  return 0;
}

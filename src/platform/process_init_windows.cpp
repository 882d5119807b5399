#include <windows.h>

#include "platform/process_init.h"

namespace tarnwick::platform {

void InitProcess() {
  // DLLs are loaded from the system folder only: the program imports just
  // KERNEL32 and the C runtime and opens the rest itself from there (see
  // system_library_windows.h); this keeps any DLL that a system DLL loads
  // later from being looked for in the program's folder or the working
  // directory.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // No dialog boxes for a missing drive or a crash: a console program ends
  // with an error instead of waiting for a click nobody may be there to give.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // A write to a closed pipe fails with ERROR_NO_DATA, which the writers
  // ignore; there is no signal to catch, and output goes through WriteFile,
  // so no text-mode translation adds carriage returns.
}

}  // namespace tarnwick::platform

#pragma once

namespace tarnwick::platform {

// Prepares the process before any output: a write to a closed pipe (such as
// `tarnwick whoami | head -c0`) fails with an error the writer ignores
// instead of ending the process; on Windows, DLLs are loaded from the
// system folder only. Cheap; call once at start-up.
void InitProcess();

}  // namespace tarnwick::platform

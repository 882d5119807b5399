#pragma once

#include <windows.h>

#include "platform/unique_resource.h"

namespace tarnwick::platform::win {

// A kernel handle (a file, pipe, event, process, thread or job): both null
// and INVALID_HANDLE_VALUE mean none.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE h) { return ::CloseHandle(h) != 0; }
};

// Owns a kernel handle; every kernel handle the Windows platform files keep
// is held by one.
using UniqueHandle = UniqueResource<KernelHandleTraits>;

// A directory search of FindFirstFileW's, which FindClose ends.
struct FindHandleTraits : KernelHandleTraits {
  static bool Close(HANDLE h) { return ::FindClose(h) != 0; }
};

// Owns a directory search.
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

}  // namespace tarnwick::platform::win

/*
 * Fills a string with random bytes through a function bound at run time. The binding is tried once
 * and its outcome, pointer or error, is shared by later calls, which either wrap that error or
 * fill the string piece by piece.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>

#include "base/format.h"
#include "platform/random.h"
#include "platform/system_library_windows.h"

namespace tarnwick::platform {
namespace {

// BCryptGenRandom from the system's bcrypt.dll, loaded at the first call.
const ErrorOr<decltype(::BCryptGenRandom)*>& GenRandom() {
  // A local static is initialised once even when threads race here, so a failed load is kept too
  // and not tried again.
  static const ErrorOr<decltype(::BCryptGenRandom)*> fn =
      []() -> ErrorOr<decltype(::BCryptGenRandom)*> {
    TW_ASSIGN_OR_RETURN(auto bcrypt, win::SystemLibrary::Load("bcrypt.dll"));
    decltype(::BCryptGenRandom)* gen = nullptr;
    TW_RETURN_IF_ERROR(bcrypt.Bind(gen, "BCryptGenRandom").Check());
    return gen;
  }();
  return fn;
}

}  // namespace

ErrorOr<std::string> RandomBytes(std::size_t n) {
  const auto& gen = GenRandom();
  if (!gen) {
    return Fail(Error::Wrap("read random bytes: ", gen.error()));
  }
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    // The count parameter is a 32-bit ULONG, hence the cap of 1 MiB: 2,500,000 bytes take two full
    // chunks and one of 402,848.
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - filled, 1u << 20));
    NTSTATUS st = (*gen)(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), chunk,
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are the errors and warnings.
    if (st < 0) {
      return Fail(Errorf("read random bytes: NTSTATUS %d", {static_cast<long>(st)}));
    }
    filled += chunk;
  }
  return out;
}

}  // namespace tarnwick::platform

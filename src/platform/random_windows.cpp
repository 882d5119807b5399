#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>

#include "base/format.h"
#include "platform/random.h"

namespace tarnwick::platform {

ErrorOr<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - filled, 1u << 20));
    NTSTATUS st = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), chunk,
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) {
      return Fail(Errorf("read random bytes: NTSTATUS %d", {static_cast<long>(st)}));
    }
    filled += chunk;
  }
  return out;
}

}  // namespace tarnwick::platform

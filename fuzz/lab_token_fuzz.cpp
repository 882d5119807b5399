// The lab token reader: the input is the content of session.token in the lab
// base directory. The token found is the content trimmed, from "file", and
// nothing when the content is blank.
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "auth/lab_context.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "platform/fs.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

namespace {

// HOME in a fresh temporary directory, no token in the environment and no
// fallback directory, set once for the whole run.
const std::string& TokenPath() {
  static const std::string path = [] {
    const char* tmp = ::getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                      "/tarnwick-lab-token-fuzz-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
      fuzz::PropertyFailed("mkdtemp", dir);
    }
    ::setenv("HOME", dir.c_str(), 1);
    ::unsetenv("LAB_SESSION_TOKEN");
    auth::SetLabFallbackDirForTesting(dir + "/no-fallback");
    std::string p = auth::InjectedTokenPath();
    if (p.empty() || !platform::MakeDirs(platform::DirName(p))) {
      fuzz::PropertyFailed("lab base directory", p);
    }
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view content = fuzz::AsText(data, size);
  {
    // A plain write: the program's own atomic write flushes to disk, which
    // would take most of the run.
    std::ofstream out(TokenPath(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    Require(out.good(), "writing session.token", TokenPath());
  }
  auth::InjectedToken found = auth::ResolveInjectedLabToken();
  std::string_view want = TrimSpace(content);
  Require(found.token == want, "the token is the trimmed content", found.token);
  Require(found.source == (want.empty() ? "" : "file"), "the source is the file", found.source);
  return 0;
}

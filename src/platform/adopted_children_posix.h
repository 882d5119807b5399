#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace tarnwick::platform {

// Catches what a check script starts and then hides from its process group.
// On Linux, while alive, this process is a child subreaper
// (PR_SET_CHILD_SUBREAPER): a descendant whose parent dies becomes our child
// instead of init's, so that it can still be found and killed. Children we
// had before are remembered and never touched: they are not the script's.
// Elsewhere it does nothing.
class AdoptedChildren {
 public:
  AdoptedChildren();
  AdoptedChildren(const AdoptedChildren&) = delete;
  AdoptedChildren& operator=(const AdoptedChildren&) = delete;
  ~AdoptedChildren();

  // Kills and reaps every child of ours but the earlier ones and `spared`
  // (0 for none), then those that their deaths hand to us, until none is
  // left or `limit` has passed.
  void KillAll(pid_t spared, std::chrono::milliseconds limit);

 private:
  std::vector<pid_t> earlier_;
  bool active_ = false;
  int previous_ = 0;
};

}  // namespace tarnwick::platform

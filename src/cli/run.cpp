#include "cli/run.h"

namespace tarnwick::cli {

int run(const std::vector<std::string>&) { return 1; }

}  // namespace tarnwick::cli

#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace tarnwick::service {

// Checks lab files without serving them: each file is read and checked as
// start-up does, and no two may share an id or a slug. For every valid lab
// `out` gets its slug, title and file, then a line per task with the
// operating systems it has a script for. `err` gets the problems, one line
// each: a refused file, and a warning for a task that lacks a script for one
// of the systems. Returns the exit code: 0 when every file is valid, 1
// otherwise, and 1 for warnings too when `strict` is set.
int CheckLabFiles(const std::vector<std::string>& paths, bool strict, Writer& out, Writer& err);

}  // namespace tarnwick::service

#pragma once

#include <string>
#include <vector>

#include "base/io.h"

namespace tarnwick::service {

// Checks lab files without serving them: each file is read and checked as
// start-up does, and no two may share an id or a slug. For every valid lab
// `out` gets its slug, title and file, then a line per task with the
// operating systems it has a script for. `err` gets the problems, one line
// each: every problem of a refused file, and warnings for a task that lacks
// a script for one of the systems or whose script is too long for the
// command line that runs it on one, and for a lab whose time limits add up
// to more than a whole `tarnwick check` may take. Returns the exit code: 0
// when every file is valid, 1 otherwise, and 1 for warnings too when
// `strict` is set.
int CheckLabFiles(const std::vector<std::string>& paths, bool strict, Writer& out, Writer& err);

}  // namespace tarnwick::service

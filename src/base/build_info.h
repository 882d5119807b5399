#pragma once

namespace tarnwick::build {

// Fixed when the program is built (cmake/build_info.cpp.in): what `tarnwick
// version` and `tarnwick doctor` show, and the service address used when
// none is given.
extern const char* const kDefaultAPIURL;
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kBuildDate;

}  // namespace tarnwick::build

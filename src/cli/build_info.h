#pragma once

namespace tarnwick::cli {

// Fixed when the program is built (cmake/build_info.cpp.in).
extern const char* const kDefaultAPIURL;
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kBuildDate;

}  // namespace tarnwick::cli

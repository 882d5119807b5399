#pragma once

namespace tarnwick::testing {

// True when this Windows test program runs under Wine rather than Windows,
// whose WinHTTP differs in a few places that tests name; false elsewhere.
bool UnderWine();

}  // namespace tarnwick::testing

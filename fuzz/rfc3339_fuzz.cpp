// The RFC 3339 reader: a time that parses prints back as the same text (with
// the fraction cut to nanoseconds, its trailing zeros dropped and "-00:00"
// shown as "Z"), and that text parses to the same instant and offset.
#include <algorithm>
#include <cstdint>
#include <string>

#include "base/time.h"
#include "fuzz_check.h"

using namespace tarnwick;
using tarnwick::fuzz::Require;

namespace {

// The text FormatRFC3339Nano must give back for `text`, which parsed.
std::string Canonical(std::string_view text) {
  std::string out(text.substr(0, 19));
  std::size_t pos = 19;
  if (text.size() > pos && text[pos] == '.') {
    std::size_t end = text.find_first_not_of("0123456789", pos + 1);
    // Nanoseconds are kept; further digits are ignored.
    std::string_view frac = text.substr(pos, std::min<std::size_t>(end - pos, 10));
    while (frac.back() == '0') {
      frac.remove_suffix(1);
    }
    if (frac.size() > 1) {
      out += frac;
    }
    pos = end;
  }
  std::string_view zone = text.substr(pos);
  out += (zone == "+00:00" || zone == "-00:00") ? std::string_view("Z") : zone;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  auto t = ParseRFC3339(text);
  if (!t) {
    Require(!t.error().message().empty(), "a parse error has a message");
    return 0;
  }
  std::string printed = FormatRFC3339Nano(*t);
  Require(printed == Canonical(text), "prints back as written", printed);
  auto again = ParseRFC3339(printed);
  Require(again.has_value(), "printed time parses", printed);
  Require(*again == *t && again->offset() == t->offset(), "same instant and offset", printed);
  auto whole = ParseRFC3339(FormatRFC3339(*t));
  Require(whole.has_value() && whole->unix_seconds() == t->unix_seconds() && whole->nanos() == 0,
          "whole-second form parses", FormatRFC3339(*t));
  // The same instant in UTC prints and parses too, unless it leaves the
  // four-digit years.
  Time utc = t->UTC();
  std::string utc_text = FormatRFC3339Nano(utc);
  if (utc_text.size() >= 4 && utc_text[0] != '-' && utc_text[4] == '-') {
    auto u = ParseRFC3339(utc_text);
    Require(u.has_value() && *u == *t, "UTC form reads back as the same instant", utc_text);
  }
  return 0;
}

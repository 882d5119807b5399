/*
 * Escapes text for URLs byte by byte, so a multi-byte UTF-8 character becomes several %XX groups.
 */
#include "client/client.h"

#include "base/text.h"

namespace tarnwick::client {
namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  AppendHexByte(out, c, HexCase::kUpper);
}

}  // namespace

std::string EscapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // "%" is not kept, so text already escaped is escaped again: "%2F" becomes "%252F".
    if (IsAlnum(c) || std::string_view("-_.~$&+:=@").find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

std::string EscapeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += ch;
    } else if (ch == ' ') {
      // A literal "+" takes the branch below, which keeps it distinct from a space: "a +b" becomes
      // "a+%2Bb".
      out += '+';
    } else {
      AppendEscaped(out, c);
    }
  }
  return out;
}

}  // namespace tarnwick::client

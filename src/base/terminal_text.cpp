#include "base/terminal_text.h"

#include "base/text.h"

namespace tarnwick {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// How many bytes at the end of `s` start a UTF-8 character that `s` cuts
// short (0 when it ends on a whole character or on bytes that start none).
std::size_t CutShortTail(std::string_view s) {
  std::size_t n = s.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) {
      continue;  // a continuation byte: the lead is further back
    }
    std::size_t need = c >= 0xC2 && c <= 0xDF   ? 2
                       : c >= 0xE0 && c <= 0xEF ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    return need > back ? back : 0;
  }
  return 0;
}

void AppendSafe(std::string& out, std::string_view s) {
  while (!s.empty()) {
    auto r = DecodeRune(s);
    if (!r) {
      AppendByteEscape(out, static_cast<unsigned char>(s.front()));
      s.remove_prefix(1);
      continue;
    }
    char32_t c = r->value;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      AppendByteEscape(out, static_cast<unsigned char>(c));
    } else if (c >= 0x80 && c <= 0x9F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out.append(s.substr(0, r->size));
    }
    s.remove_prefix(r->size);
  }
}

}  // namespace

std::string TerminalSafeFilter::Feed(std::string_view bytes) {
  std::string text = std::move(pending_);
  pending_.clear();
  text.append(bytes);
  std::size_t hold = CutShortTail(text);
  std::string out;
  out.reserve(text.size());
  AppendSafe(out, std::string_view(text).substr(0, text.size() - hold));
  pending_ = text.substr(text.size() - hold);
  return out;
}

std::string TerminalSafeFilter::Flush() {
  std::string out;
  AppendSafe(out, pending_);
  pending_.clear();
  return out;
}

TerminalSafeWriter::~TerminalSafeWriter() {
  std::string rest = filter_.Flush();
  if (!rest.empty()) {
    out_.Write(rest);
  }
}

void TerminalSafeWriter::Write(std::string_view bytes) {
  std::string safe = filter_.Feed(bytes);
  if (!safe.empty()) {
    out_.Write(safe);
  }
}

}  // namespace tarnwick

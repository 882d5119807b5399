#include "base/head_tail_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick {
namespace {

// What the buffer must give for `all` with the given limits, worked out the
// plain way from the whole text.
std::string Expected(const std::string& all, std::size_t head, std::size_t tail) {
  if (all.size() <= head + tail) {
    return all;
  }
  std::string h = all.substr(0, head);
  std::string t = all.substr(all.size() - tail);
  std::string out = h;
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  return out + "[... " + std::to_string(all.size() - head - tail) + " bytes left out ...]\n" + t;
}

TEST(HeadTailBuffer, KeepsHeadAndTailWhateverThePieces) {
  struct Case {
    std::string name;
    std::size_t head, tail, total;
    std::vector<std::size_t> pieces;  // sizes, used in turn
  };
  const Case cases[] = {
      {"fits exactly", 8, 8, 16, {16}},
      {"fits in small pieces", 8, 8, 13, {1, 2, 3}},
      {"one byte over", 8, 8, 17, {5}},
      {"one big piece", 8, 8, 1000, {1000}},
      {"pieces that wrap the tail", 8, 8, 1000, {3, 7, 11, 1}},
      {"pieces longer than the tail", 8, 8, 1000, {9, 20}},
      {"no head", 0, 8, 100, {7}},
      {"no tail", 8, 0, 100, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    for (std::size_t i = 0; i < c.total; ++i) {
      all += static_cast<char>('a' + (i * 7) % 26);
    }
    HeadTailBuffer buf(c.head, c.tail);
    std::size_t at = 0;
    for (std::size_t i = 0; at < all.size(); ++i) {
      std::size_t n = std::min(c.pieces[i % c.pieces.size()], all.size() - at);
      buf.Append(std::string_view(all).substr(at, n));
      at += n;
    }
    EXPECT_EQ(buf.total(), all.size());
    EXPECT_EQ(buf.Text(), Expected(all, c.head, c.tail));
  }
}

TEST(HeadTailBuffer, CutsOnlyBetweenCharacters) {
  // "é" is two bytes, "€" three: the cuts at 5 bytes from either end fall
  // inside one, which then counts as left out.
  HeadTailBuffer buf(5, 5);
  buf.Append(
      "ab\xe2\x82\xac"
      "c\xc3\xa9");  // ab€cé: the head ends "ab€" (5 bytes)
  buf.Append(std::string(100, '.'));
  buf.Append(
      "x\xe2\x82\xac"
      "yzw");  // the last 5 bytes start inside "€"
  EXPECT_EQ(buf.Text(), "ab\xe2\x82\xac\n[... 107 bytes left out ...]\nyzw");

  HeadTailBuffer cut(4, 4);
  cut.Append("abc\xc3\xa9" + std::string(50, '-') + "\xc3\xa9xyz");
  EXPECT_EQ(cut.Text(), "abc\n[... 54 bytes left out ...]\nxyz");
}

TEST(HeadTailBuffer, MarkerLineStandsAlone) {
  HeadTailBuffer buf(4, 4);
  buf.Append("one\ntwo\nthree\nfour\n");
  EXPECT_EQ(buf.Text(), "one\n[... 11 bytes left out ...]\nour\n");
}

}  // namespace
}  // namespace tarnwick

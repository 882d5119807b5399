/*
 * Keeps the start and end of a byte stream and drops the middle. Append fills the head first and
 * passes the remainder to a ring that overwrites its oldest bytes. Text unrolls the ring and
 * compares the bytes held with total_ to learn whether some were dropped.
 */
#include "base/head_tail_buffer.h"

#include <algorithm>

#include "base/format.h"

namespace tarnwick {
namespace {

bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of `s` without a UTF-8 sequence that its end cuts short.
std::size_t CompletePrefix(std::string_view s) {
  std::size_t n = s.size();
  // Looks back for the last lead byte. For an end of E2 82, back is 2 and the lead needs 3 bytes,
  // so both are cut.
  for (std::size_t back = 1; back <= 4 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) {
      continue;
    }
    std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

}  // namespace

HeadTailBuffer::HeadTailBuffer(std::size_t head, std::size_t tail)
    : head_limit_(head), tail_limit_(tail) {}

void HeadTailBuffer::Append(std::string_view bytes) {
  total_ += bytes.size();
  if (head_.size() < head_limit_) {
    std::size_t take = std::min(bytes.size(), head_limit_ - head_.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  if (tail_limit_ == 0 || bytes.empty()) {
    return;
  }
  // Only the end of so large a chunk can survive, so the ring is rewritten and starts at 0 again.
  if (bytes.size() >= tail_limit_) {
    ring_.assign(bytes.substr(bytes.size() - tail_limit_));
    ring_pos_ = 0;
    return;
  }
  if (ring_.size() < tail_limit_) {
    std::size_t take = std::min(bytes.size(), tail_limit_ - ring_.size());
    ring_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  // The ring is full: overwrite the oldest bytes, wrapping at the end.
  while (!bytes.empty()) {
    // With a limit of 4 and "abcd" at position 0, adding "ef" gives "efcd" and position 2, which
    // Text reads as "cdef".
    std::size_t take = std::min(bytes.size(), tail_limit_ - ring_pos_);
    ring_.replace(ring_pos_, take, bytes.substr(0, take));
    bytes.remove_prefix(take);
    ring_pos_ = (ring_pos_ + take) % tail_limit_;
  }
}

std::string HeadTailBuffer::Text() const {
  // Until the ring is full ring_pos_ stays 0, so this also holds for a part-filled ring.
  std::string tail = ring_.substr(ring_pos_) + ring_.substr(0, ring_pos_);
  std::uint64_t kept = head_.size() + tail.size();
  if (kept == total_) {
    return head_ + tail;
  }
  std::string_view head(head_);
  head = head.substr(0, CompletePrefix(head));
  std::string_view rest(tail);
  // No UTF-8 character has more than three continuation bytes; the bound keeps binary data from
  // being stripped further.
  for (int i = 0; i < 3 && !rest.empty() && IsContinuation(rest.front()); ++i) {
    rest.remove_prefix(1);
  }
  std::uint64_t left_out = total_ - head.size() - rest.size();
  std::string out(head);
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  out += Format("[... %d bytes left out ...]\n", {static_cast<std::int64_t>(left_out)});
  out.append(rest);
  return out;
}

}  // namespace tarnwick

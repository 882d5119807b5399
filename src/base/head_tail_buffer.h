#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// Keeps the first `head` and the last `tail` bytes of a stream of any length
// in memory of that size, so that whatever a child process prints, reading
// it to its end costs no more.
class HeadTailBuffer {
 public:
  static constexpr std::size_t kDefaultKeep = std::size_t{64} * 1024;

  explicit HeadTailBuffer(std::size_t head = kDefaultKeep, std::size_t tail = kDefaultKeep);

  void Append(std::string_view bytes);

  // Bytes appended so far.
  std::uint64_t total() const { return total_; }

  // Everything appended when it fits; otherwise the head, one line
  // "[... N bytes left out ...]" and the tail. The cuts do not split a UTF-8
  // character: its bytes count as left out.
  std::string Text() const;

 private:
  std::size_t head_limit_;
  std::size_t tail_limit_;
  std::string head_;
  // The last bytes as a ring: once full, `ring_pos_` is where the oldest
  // byte is and where the next one goes.
  std::string ring_;
  std::size_t ring_pos_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tarnwick

#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Where output goes. Write failures are ignored by every caller, so Write
// reports nothing.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Collects everything written, for tests and for building text.
class StringWriter final : public Writer {
 public:
  void Write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

}  // namespace tarnwick

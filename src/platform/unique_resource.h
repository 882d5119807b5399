#pragma once

#include <utility>

namespace tarnwick::platform {

// Owns one system resource of the kind `Traits` describes and gives it back
// to the system when it goes out of scope. Each kind of handle has one such
// owner (UniqueFd on POSIX; UniqueHandle and UniqueFindHandle on Windows), so
// how a handle is told empty and how it is closed is decided once. `Traits`
// gives:
//   using Handle = ...;                    the handle's type
//   static constexpr Handle kNone;         what an empty owner holds
//   static bool IsValid(Handle h);         false for every "no handle" value
//   static bool Close(Handle h);           closes a valid `h`; false on failure
template <typename Traits>
class UniqueResource {
 public:
  using Handle = typename Traits::Handle;

  UniqueResource() = default;
  explicit UniqueResource(Handle h) : h_(h) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : h_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  ~UniqueResource() { reset(); }

  Handle get() const { return h_; }
  explicit operator bool() const { return Traits::IsValid(h_); }
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(h_, Traits::kNone); }
  // Closes the handle held (if any) and holds `h` instead.
  void reset(Handle h = Traits::kNone) {
    if (Traits::IsValid(h_)) {
      Traits::Close(h_);
    }
    h_ = h;
  }
  // Closes the handle now and tells whether the system took it back without
  // a complaint (close(2) can report a delayed write error only there); the
  // system's error code says why not. True when nothing was held.
  bool Close() {
    Handle h = release();
    return !Traits::IsValid(h) || Traits::Close(h);
  }

 private:
  Handle h_ = Traits::kNone;
};

}  // namespace tarnwick::platform

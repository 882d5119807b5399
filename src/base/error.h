#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tarnwick {

// A typed payload that one layer of an error can carry, so that callers can
// find it anywhere in a chain of wrapped errors (see Error::Find).
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

// An error value: one line of text and an optional wrapped cause. Errors are
// immutable and cheap to copy (the chain is shared).
//
// Wrapping keeps the inner error reachable: `Error::Wrap("load credentials: ",
// inner)` reads "load credentials: <inner text>" and still answers IsNotExist()
// or Find<APIError>() for the inner error. Copying only the text (a plain
// `Error(prefix + inner.message())`) cuts the chain.
class Error {
 public:
  explicit Error(std::string message);

  // An error whose text is `prefix` followed by the text of `cause`, keeping
  // `cause` reachable.
  static Error Wrap(std::string_view prefix, const Error& cause);
  // An error with its own `message` that wraps `cause`.
  static Error WithCause(std::string message, const Error& cause);
  // A file-does-not-exist error, as returned by the file system layer.
  static Error NotExist(std::string message);
  // An error that carries `detail`, found again with Find<D>().
  template <class D>
  static Error WithDetail(std::string message, D detail) {
    Error e(std::move(message));
    e.node_->detail = std::make_shared<const D>(std::move(detail));
    return e;
  }
  // An error with its own `message` that carries `detail` and wraps `cause`.
  template <class D>
  static Error WithDetail(std::string message, D detail, const Error& cause) {
    Error e = WithCause(std::move(message), cause);
    e.node_->detail = std::make_shared<const D>(std::move(detail));
    return e;
  }

  const std::string& message() const { return node_->message; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }

  // True when this error or any error it wraps is file-does-not-exist.
  bool IsNotExist() const;

  // The detail of type D of the outermost layer that carries one, or nullptr.
  template <class D>
  const D* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (auto* d = dynamic_cast<const D*>(e->node_->detail.get())) {
        return d;
      }
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    bool not_exist = false;
    std::shared_ptr<const ErrorDetail> detail;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<Node> node_;
};

// The result of an operation that can fail.
template <class T>
using ErrorOr = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace tarnwick

// A name made of `a` and the expansion of `b` (__LINE__), for the macros below.
#define TW_TRY_CONCAT_INNER(a, b) a##b
#define TW_TRY_CONCAT(a, b) TW_TRY_CONCAT_INNER(a, b)

// Evaluates `expr` (an ErrorOr); on failure returns its error from the enclosing
// function, otherwise declares `var` holding the value.
// `var` is a declaration, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TW_ASSIGN_OR_RETURN(var, expr)                                    \
  auto TW_TRY_CONCAT(tw_result_, __LINE__) = (expr);                      \
  if (!TW_TRY_CONCAT(tw_result_, __LINE__)) {                             \
    return ::tarnwick::Fail(TW_TRY_CONCAT(tw_result_, __LINE__).error()); \
  }                                                                       \
  var = std::move(*TW_TRY_CONCAT(tw_result_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

// Evaluates `expr` (a ErrorOr<void>); on failure returns its error.
#define TW_RETURN_IF_ERROR(expr)                   \
  do {                                             \
    auto tw_status_ = (expr);                      \
    if (!tw_status_) {                             \
      return ::tarnwick::Fail(tw_status_.error()); \
    }                                              \
  } while (false)

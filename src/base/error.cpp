/*
 * Builds chains of errors from shared nodes; each factory here finishes its fresh node before
 * returning, so copies that share it see no later change.
 */
#include "base/error.h"

namespace tarnwick {

Error::Error(std::string message) : node_(std::make_shared<Node>()) {
  node_->message = std::move(message);
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  text += cause.message();
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string message, const Error& cause) {
  Error e(std::move(message));
  // Copies only the handle: the new layer shares the cause's node and text.
  e.node_->cause = std::make_shared<const Error>(cause);
  return e;
}

Error Error::NotExist(std::string message) {
  Error e(std::move(message));
  e.node_->not_exist = true;
  return e;
}

bool Error::IsNotExist() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->node_->not_exist) {
      return true;
    }
  }
  return false;
}

}  // namespace tarnwick

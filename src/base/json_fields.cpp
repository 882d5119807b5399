/*
 * Fills time, string-list and map fields from reader events. A map value is complete only once its
 * target has been fed, so it is stored when the next member starts or the object ends.
 */
#include "base/json_fields.h"

#include "base/format.h"

namespace tarnwick::json {

ErrorOr<void> TimeField::OnString(std::string_view s) {
  auto t = ParseRFC3339(s);
  if (!t) {
    return Fail(Errorf("json: field %q: %w", {key(), t.error()}));
  }
  *out_ = *t;
  return {};
}

ErrorOr<Elements*> TextListField::OnArray() {
  out_->clear();
  return static_cast<Elements*>(this);
}

Target* TextListField::Next() {
  element_.Bind(out_->emplace_back());
  return &element_;
}

ErrorOr<Members*> ValueMapField::OnObject() {
  out_->clear();
  // Drops a value left by a decode that stopped midway, which Keep would otherwise store under its
  // old key.
  value_.value().reset();
  return static_cast<Members*>(this);
}

Target* ValueMapField::Member(std::string_view key) {
  Keep();
  pending_key_ = key;
  return &value_;
}

ErrorOr<void> ValueMapField::End() {
  Keep();
  return {};
}

void ValueMapField::Keep() {
  if (std::optional<Value>& v = value_.value()) {
    (*out_)[pending_key_] = std::move(*v);
    v.reset();
  }
}

}  // namespace tarnwick::json

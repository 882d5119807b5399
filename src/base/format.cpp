/*
 * Expands printf-like formats from a list of typed arguments. Fill walks the format once and takes
 * arguments strictly in order, while AppendArg renders each by its stored type. Fill also notes
 * the first error given to %w, which Errorf turns into the cause and Format drops.
 */
#include "base/format.h"

#include "base/text.h"

namespace tarnwick {
namespace {

struct Filled {
  std::string text;
  // Borrowed from the caller's argument, so it must be copied before that error goes away; Errorf
  // does so within the same call.
  const Error* wrapped = nullptr;
};

void AppendArg(std::string& out, char verb, const FormatArg& arg, const Error** wrapped) {
  const auto& v = arg.value();
  if (auto* e = std::get_if<const Error*>(&v)) {
    if (verb == 'w' && wrapped != nullptr && *wrapped == nullptr) {
      *wrapped = *e;
    }
    if (verb == 'q') {
      out += Quote((*e)->message());
    } else {
      out += (*e)->message();
    }
    return;
  }
  if (auto* s = std::get_if<std::string_view>(&v)) {
    if (verb == 'q') {
      out += Quote(*s);
    } else if (verb == 's' || verb == 'v') {
      out += *s;
    } else {
      // The verb does not suit a text: %d given "abc" writes "%!d(string=abc)".
      out += "%!";
      out += verb;
      out += "(string=";
      out += *s;
      out += ")";
    }
    return;
  }
  if (auto* i = std::get_if<std::int64_t>(&v)) {
    if (verb == 'd' || verb == 'v') {
      out += std::to_string(*i);
    } else {
      out += "%!";
      out += verb;
      out += "(int=" + std::to_string(*i) + ")";
    }
    return;
  }
  bool b = std::get<bool>(v);
  if (verb == 't' || verb == 'v') {
    out += b ? "true" : "false";
  } else {
    out += "%!";
    out += verb;
    out += b ? "(bool=true)" : "(bool=false)";
  }
}

Filled Fill(std::string_view format, std::initializer_list<FormatArg> args) {
  Filled f;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A percent sign that ends the format has no verb after it and is copied as text.
    if (c != '%' || i + 1 == format.size()) {
      f.text += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      f.text += '%';
      continue;
    }
    // With the arguments used up, "%d" becomes "%!d(MISSING)"; surplus arguments are ignored.
    if (next == args.end()) {
      f.text += "%!";
      f.text += verb;
      f.text += "(MISSING)";
      continue;
    }
    AppendArg(f.text, verb, *next++, &f.wrapped);
  }
  return f;
}

}  // namespace

std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
  return Fill(format, args).text;
}

Error Errorf(std::string_view format, std::initializer_list<FormatArg> args) {
  Filled f = Fill(format, args);
  if (f.wrapped != nullptr) {
    return Error::WithCause(std::move(f.text), *f.wrapped);
  }
  return Error(std::move(f.text));
}

}  // namespace tarnwick

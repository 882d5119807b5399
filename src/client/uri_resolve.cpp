// Reference resolution by RFC 3986 section 5, over texts that the reference
// reader has accepted.

#include <optional>
#include <string>

#include "client/uri_reference.h"

namespace tarnwick::client {
namespace {

// The five components of a reference that already parsed (RFC 3986
// appendix B); absent ones are nullopt.
struct Components {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

Components Split(std::string_view s) {
  Components c;
  std::size_t colon = s.find(':');
  std::size_t stop = s.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < stop && colon > 0) {
    c.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    std::size_t end = s.find_first_of("/?#", 2);
    c.authority = std::string(s.substr(2, end == s.npos ? s.npos : end - 2));
    s.remove_prefix(end == s.npos ? s.size() : end);
  }
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    c.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    c.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  c.path = std::string(s);
  return c;
}

// RFC 3986 section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view ref) {
  auto base_parts = ParseUriReference(base);
  if (!base_parts || base_parts->scheme.empty() || !ParseUriReference(ref)) {
    return std::nullopt;
  }
  Components b = Split(base);
  Components r = Split(ref);
  Components t;
  // RFC 3986 section 5.2.2, strict.
  if (r.scheme) {
    t.scheme = r.scheme;
    t.authority = r.authority;
    t.path = RemoveDotSegments(r.path);
    t.query = r.query;
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = RemoveDotSegments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = RemoveDotSegments(r.path);
        } else {
          // Merge (section 5.2.3).
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            std::size_t slash = b.path.rfind('/');
            merged =
                (slash == std::string::npos ? std::string() : b.path.substr(0, slash + 1)) + r.path;
          }
          t.path = RemoveDotSegments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  t.fragment = r.fragment;
  // Recomposition (section 5.3).
  std::string out;
  if (t.scheme) {
    out += *t.scheme + ":";
  }
  if (t.authority) {
    out += "//" + *t.authority;
  }
  // Without an authority a path may not begin with "//" (it would read back
  // as one): "/." in front keeps it a path to the same place.
  if (!t.authority && t.path.starts_with("//")) {
    out += "/.";
  }
  out += t.path;
  if (t.query) {
    out += "?" + *t.query;
  }
  if (t.fragment) {
    out += "#" + *t.fragment;
  }
  return out;
}

}  // namespace tarnwick::client

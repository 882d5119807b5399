#include <uriparser/Uri.h>

#include <algorithm>

#include "platform/uri.h"

namespace tarnwick::platform {
namespace {

// Owns the members of a parsed UriUriA.
class ParsedUri {
 public:
  ParsedUri() = default;
  ParsedUri(const ParsedUri&) = delete;
  ParsedUri& operator=(const ParsedUri&) = delete;
  ~ParsedUri() {
    if (parsed_) {
      uriFreeUriMembersA(&uri_);
    }
  }

  // On a syntax error, returns the offset of the first byte that could not
  // be parsed.
  std::optional<std::size_t> Parse(std::string_view text) {
    const char* error = nullptr;
    int rc = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error);
    parsed_ = rc == URI_SUCCESS;
    if (parsed_) {
      return std::nullopt;
    }
    return error != nullptr ? static_cast<std::size_t>(error - text.data()) : text.size();
  }

  UriUriA* get() { return &uri_; }

 private:
  UriUriA uri_{};
  bool parsed_ = false;
};

std::string RangeText(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) {
    return {};
  }
  return std::string(r.first, static_cast<std::size_t>(r.afterLast - r.first));
}

}  // namespace

std::expected<UriParts, std::size_t> ParseUriReference(std::string_view text) {
  ParsedUri uri;
  if (auto error = uri.Parse(text)) {
    return std::unexpected(*error);
  }
  UriUriA* u = uri.get();
  UriParts parts;
  parts.scheme = RangeText(u->scheme);
  parts.host = RangeText(u->hostText);
  parts.port = RangeText(u->portText);
  if (u->hostData.ip4 != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPv4;
    std::copy(std::begin(u->hostData.ip4->data), std::end(u->hostData.ip4->data), parts.ip.begin());
  } else if (u->hostData.ip6 != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPv6;
    std::copy(std::begin(u->hostData.ip6->data), std::end(u->hostData.ip6->data), parts.ip.begin());
  } else if (u->hostData.ipFuture.first != nullptr) {
    parts.host_kind = UriParts::HostKind::kIPvFuture;
  } else if (u->hostText.first != nullptr) {
    parts.host_kind = UriParts::HostKind::kName;
  }
  return parts;
}

std::optional<std::string> ResolveUriReference(std::string_view base, std::string_view ref) {
  ParsedUri base_uri;
  ParsedUri ref_uri;
  if (base_uri.Parse(base) || ref_uri.Parse(ref) || base_uri.get()->scheme.first == nullptr) {
    return std::nullopt;
  }
  UriUriA resolved{};
  int rc = uriAddBaseUriA(&resolved, ref_uri.get(), base_uri.get());
  // The library writes an IPv6 host from its binary form ("[::1]" comes out
  // as eight groups of four digits), which would make the same host look
  // like another one. Writing it as an IP literal of its own text keeps it as
  // given; the binary form is put back before it is freed.
  UriIp6* ip6 = resolved.hostData.ip6;
  UriTextRangeA ip_future = resolved.hostData.ipFuture;
  if (rc == URI_SUCCESS && ip6 != nullptr) {
    resolved.hostData.ip6 = nullptr;
    resolved.hostData.ipFuture = resolved.hostText;
  }
  std::string out;
  int needed = 0;
  if (rc == URI_SUCCESS) {
    rc = uriToStringCharsRequiredA(&resolved, &needed);
  }
  if (rc == URI_SUCCESS) {
    out.resize(static_cast<std::size_t>(needed) + 1);
    rc = uriToStringA(out.data(), &resolved, needed + 1, nullptr);
    out.resize(static_cast<std::size_t>(needed));
  }
  resolved.hostData.ip6 = ip6;
  resolved.hostData.ipFuture = ip_future;
  uriFreeUriMembersA(&resolved);
  if (rc != URI_SUCCESS) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tarnwick::platform

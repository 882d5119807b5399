/*
 * Reads the user's proxy settings, tries automatic configuration for the URL first and falls back
 * to the static proxy. The lookups share one WinHTTP session, which is created on demand and
 * guarded by a mutex.
 */
#include "client/backend/proxy_winhttp.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "client/backend/library_winhttp.h"
#include "client/backend/request_winhttp.h"
#include "platform/utf16_windows.h"

namespace tarnwick::client {

std::optional<SystemProxySettings> WinHttpSystemProxy(const Context& ctx, std::string_view url) {
  if (!LoadWinHttp()) {
    return std::nullopt;  // the request itself reports why
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttp().get_ie_proxy_config_for_current_user(&ie)) {
    return std::nullopt;
  }
  // WinHTTP leaves these three strings to the caller to free; owning them here covers every return
  // below.
  GlobalText auto_config(ie.lpszAutoConfigUrl);
  GlobalText static_proxy(ie.lpszProxy);
  GlobalText static_bypass(ie.lpszProxyBypass);
  std::wstring config_url = ie.lpszAutoConfigUrl != nullptr ? ie.lpszAutoConfigUrl : L"";
  if (ie.fAutoDetect || !config_url.empty()) {
    // The lock is held through the whole lookup because the time limits are set on the shared
    // session, so parallel lookups wait for each other. If opening fails, lookup stays null and
    // the next call tries again.
    static std::mutex mu;
    static HINTERNET lookup = nullptr;
    std::lock_guard<std::mutex> lock(mu);
    if (lookup == nullptr) {
      lookup = WinHttp().open(L"tarnwick", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (lookup != nullptr) {
      // With 5 seconds left each step gets 5000 ms; without a deadline LeftMs gives INT_MAX and
      // the 30000 ms connect limit applies.
      int left = std::min(LeftMs(ctx), static_cast<int>(kConnectTimeout.count()));
      WinHttp().set_timeouts(lookup, left, left, left, left);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (ie.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (!config_url.empty()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = config_url.c_str();
      }
      std::wstring wide_url = platform::win::Widen(url);
      WINHTTP_PROXY_INFO info{};
      BOOL found = WinHttp().get_proxy_for_url(lookup, wide_url.c_str(), &options, &info);
      // Sign-in is allowed only after a first attempt failed for want of it.
      if (!found && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
        // The script's server wants the user's Windows sign-in.
        options.fAutoLogonIfChallenged = TRUE;
        found = WinHttp().get_proxy_for_url(lookup, wide_url.c_str(), &options, &info);
      }
      if (found) {
        GlobalText proxy(info.lpszProxy);
        GlobalText bypass(info.lpszProxyBypass);
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
          // Empty settings differ from nullopt: they are an answer, and returning here keeps the
          // static proxy from being used.
          return SystemProxySettings{};  // the script says: go direct
        }
        return SystemProxySettings{TextOf(proxy), TextOf(bypass)};
      }
    }
  }
  // Reached without automatic configuration or when its lookup failed; a bypass list without a
  // proxy counts as no settings.
  if (TextOf(static_proxy).empty()) {
    return std::nullopt;
  }
  return SystemProxySettings{TextOf(static_proxy), TextOf(static_bypass)};
}

}  // namespace tarnwick::client

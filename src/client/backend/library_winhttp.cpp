/*
 * Loads the system's winhttp.dll once per process and hands the same function table, or the same
 * load error, to every caller.
 */
#include "client/backend/library_winhttp.h"

#include "platform/system_library_windows.h"
#include "platform/utf16_windows.h"

namespace tarnwick::client {

const ErrorOr<WinHttpFunctions>& LoadWinHttp() {
  // Initialising a function-local static is thread-safe, so concurrent first callers wait for one
  // load. A failure is kept too: it is not tried again later in the process.
  static const ErrorOr<WinHttpFunctions> loaded = []() -> ErrorOr<WinHttpFunctions> {
    TW_ASSIGN_OR_RETURN(auto dll, platform::win::SystemLibrary::Load("winhttp.dll"));
    WinHttpFunctions f;
    TW_RETURN_IF_ERROR(
        dll.Bind(f.open, "WinHttpOpen")
            .Bind(f.set_option, "WinHttpSetOption")
            .Bind(f.close_handle, "WinHttpCloseHandle")
            .Bind(f.set_status_callback, "WinHttpSetStatusCallback")
            .Bind(f.set_timeouts, "WinHttpSetTimeouts")
            .Bind(f.query_headers, "WinHttpQueryHeaders")
            .Bind(f.get_ie_proxy_config_for_current_user, "WinHttpGetIEProxyConfigForCurrentUser")
            .Bind(f.get_proxy_for_url, "WinHttpGetProxyForUrl")
            .Bind(f.connect, "WinHttpConnect")
            .Bind(f.open_request, "WinHttpOpenRequest")
            .Bind(f.send_request, "WinHttpSendRequest")
            .Bind(f.receive_response, "WinHttpReceiveResponse")
            .Bind(f.read_data, "WinHttpReadData")
            .Bind(f.query_auth_schemes, "WinHttpQueryAuthSchemes")
            .Bind(f.set_credentials, "WinHttpSetCredentials")
            .Check());
    return f;
  }();
  return loaded;
}

const WinHttpFunctions& WinHttp() {
  // Dereferences without a check, so LoadWinHttp must have succeeded before; closing an
  // InternetHandle also comes through here.
  return *LoadWinHttp();
}

std::string TextOf(const GlobalText& text) {
  // Narrow is reached only with a non-null pointer; a missing string reads the same as an empty
  // one.
  return text != nullptr ? platform::win::Narrow(text.get()) : std::string();
}

}  // namespace tarnwick::client

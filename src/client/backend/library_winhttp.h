#pragma once

// WinHTTP loaded at run time, and the owners of what it hands out. Only the
// WinHTTP backend (the *_winhttp.cpp files beside this one) includes this
// header.

#include <windows.h>
// winhttp.h needs the types of windows.h first.
#include <winhttp.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace tarnwick::client {

// WinHTTP's functions, from the system's winhttp.dll, which is loaded at the
// first request (or proxy lookup) and only from the system folder: the
// program does not import it, so no DLL of that name beside the program or
// in the working directory can stand in for it, and commands that make no
// request never load it.
struct WinHttpFunctions {
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpSetOption) set_option = nullptr;
  decltype(&::WinHttpCloseHandle) close_handle = nullptr;
  decltype(&::WinHttpSetStatusCallback) set_status_callback = nullptr;
  decltype(&::WinHttpSetTimeouts) set_timeouts = nullptr;
  decltype(&::WinHttpQueryHeaders) query_headers = nullptr;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) get_ie_proxy_config_for_current_user = nullptr;
  decltype(&::WinHttpGetProxyForUrl) get_proxy_for_url = nullptr;
  decltype(&::WinHttpConnect) connect = nullptr;
  decltype(&::WinHttpOpenRequest) open_request = nullptr;
  decltype(&::WinHttpSendRequest) send_request = nullptr;
  decltype(&::WinHttpReceiveResponse) receive_response = nullptr;
  decltype(&::WinHttpReadData) read_data = nullptr;
  decltype(&::WinHttpQueryAuthSchemes) query_auth_schemes = nullptr;
  decltype(&::WinHttpSetCredentials) set_credentials = nullptr;
};

// Loads winhttp.dll and finds the functions, at the first call only; later
// calls give the same result. Fails with "load winhttp.dll: <reason>".
const ErrorOr<WinHttpFunctions>& LoadWinHttp();

// The functions, once LoadWinHttp has succeeded: the transport's entry
// points (RoundTrip, SystemProxy) call it before anything else.
const WinHttpFunctions& WinHttp();

// Closes a WinHTTP handle.
struct CloseInternetHandle {
  void operator()(HINTERNET h) const { WinHttp().close_handle(h); }
};

// A WinHTTP handle, closed when it goes out of scope.
using InternetHandle = std::unique_ptr<void, CloseInternetHandle>;

// Frees memory that WinHTTP allocated for the caller with GlobalAlloc.
struct FreeGlobal {
  void operator()(wchar_t* p) const { ::GlobalFree(p); }
};

// A string of WinHTTP's proxy records, freed when it goes out of scope.
using GlobalText = std::unique_ptr<wchar_t, FreeGlobal>;

// `text` as UTF-8; empty when there is none.
std::string TextOf(const GlobalText& text);

}  // namespace tarnwick::client

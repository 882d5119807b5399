/*
 * Runs a child through CreateProcessW with its output on two pipes, giving the same result type as
 * the POSIX runner. RunProgram builds the command line and environment block, limits which handles
 * the child inherits, and starts it. Two threads then drain the pipes while the calling thread
 * waits for the process or the timeout. The parent's write ends must be closed before the drains
 * are joined, or they would never finish. The terminal options are not read here.
 */
#include <windows.h>

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "platform/error_text_windows.h"
#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"
#include "support/run_binary.h"

namespace tarnwick::testing {

namespace win = platform::win;

std::string TarnwickBinary() {
  return TW_TARNWICK_BIN;
}
std::string ServiceBinary() {
  return TW_SERVICE_BIN;
}

namespace {

// Orders environment names as Windows compares them: without letter case.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// Our environment with `changes` applied, as a CreateProcessW block.
std::wstring EnvironmentBlock(const EnvChanges& changes) {
  // Under this order "Path" and "PATH" are one key, so a change to PATH replaces the inherited
  // value and keeps the spelling already stored.
  std::map<std::wstring, std::wstring, NoCase> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e != nullptr && *e != L'\0'; e += wcslen(e) + 1) {
    std::wstring kv(e);
    // Names of the per-drive directories begin with "=": keep them whole.
    std::size_t eq = kv.find(L'=', 1);
    if (eq != std::wstring::npos) {
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  ::FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : changes) {
    // Tests written for POSIX set HOME; Windows reads USERPROFILE.
    std::vector<std::wstring> names{win::Widen(k)};
    if (k == "HOME") {
      names.push_back(L"USERPROFILE");
    }
    for (const auto& name : names) {
      if (v) {
        env[name] = win::Widen(*v);
      } else {
        env.erase(name);
      }
    }
  }
  // Each entry ends in a null character and one more ends the block, as in A=1, null, B=2, null,
  // null.
  std::wstring out;
  for (const auto& [k, v] : env) {
    out += k + L"=" + v;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

void Drain(HANDLE h, std::string* sink) {
  char buf[4096];
  DWORD got = 0;
  // ReadFile fails once every write end is closed and the pipe is empty, which is the normal way
  // out.
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
    sink->append(buf, got);
  }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
  ProgramResult result;
  // Makes the pipe handles inheritable, as the child's ends must be; the read ends have that flag
  // cleared below so that they stay with the parent.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r, out_w, err_r, err_w;
  if (!::CreatePipe(&out_r, &out_w, &inherit, 0)) {
    return result;
  }
  win::UniqueHandle out_read(out_r), out_write(out_w);
  if (!::CreatePipe(&err_r, &err_w, &inherit, 0)) {
    return result;
  }
  win::UniqueHandle err_read(err_r), err_write(err_w);
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  win::UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, OPEN_EXISTING, 0, nullptr));

  std::wstring app = win::Widen(program);
  // Only the program path is converted; arguments keep their slashes, which may be part of a URL
  // or an option.
  std::replace(app.begin(), app.end(), L'/', L'\\');
  std::wstring cmd;
  win::AppendQuotedArg(cmd, app);
  for (const auto& a : args) {
    win::AppendQuotedArg(cmd, win::Widen(a));
  }
  std::wstring env = EnvironmentBlock(options.env);
  std::wstring dir = win::Widen(options.dir);

  // Only the three standard handles are handed down.
  HANDLE inherited[3] = {null_in.get(), out_write.get(), err_write.get()};
  // The first call is expected to fail and only reports the size needed. The list refers to the
  // inherited array, which must outlive CreateProcessW.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  ::InitializeProcThreadAttributeList(attrs, 1, 0, &size);
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW si{};
  // The size of the extended structure goes with EXTENDED_STARTUPINFO_PRESENT; together they make
  // Windows read lpAttributeList.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out_write.get();
  si.StartupInfo.hStdError = err_write.get();
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  BOOL ok =
      ::CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                       env.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  // Saved at once, because the cleanup calls that follow may overwrite the last error.
  DWORD start_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  out_write.reset();
  err_write.reset();
  if (!ok) {
    result.err = "spawn failed: " + win::ErrorText(start_error);
    return result;
  }
  win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  // One thread per pipe: were they read in turn, a child filling the other pipe would block and
  // never exit.
  std::thread out_reader(Drain, out_read.get(), &result.out);
  std::thread err_reader(Drain, err_read.get(), &result.err);
  DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(options.timeout.count()));
  // A timeout is reported as signal 9, like a SIGKILL on POSIX, and exit_code keeps its -1.
  if (waited != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 137);
    ::WaitForSingleObject(process.get(), INFINITE);
    result.signal = 9;
  }
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  if (result.signal == 0 && ::GetExitCodeProcess(process.get(), &code)) {
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    result.exit_code = static_cast<int>(code);
  }
  return result;
}

ProgramResult RunTarnwick(const std::vector<std::string>& args, const RunOptions& options) {
  return RunProgram(TarnwickBinary(), args, options);
}

}  // namespace tarnwick::testing

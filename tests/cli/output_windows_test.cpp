// Standard output that cannot be written, on Windows: a pipe whose reader
// has gone is no error, any other failed write is one.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/unique_handle_windows.h"
#include "platform/utf16_windows.h"
#include "platform/windows_command_line.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace win = platform::win;

struct Ended {
  DWORD exit_code = 0;
  std::string err;
};

// Runs `tarnwick version` with standard output on `out` (inheritable) and
// standard error on a pipe read to its end.
Ended RunVersion(HANDLE out) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE err_r = nullptr;
  HANDLE err_w = nullptr;
  EXPECT_TRUE(::CreatePipe(&err_r, &err_w, &inherit, 0));
  win::UniqueHandle err_read(err_r), err_write(err_w);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
  win::UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inherit, OPEN_EXISTING, 0, nullptr));
  std::wstring cmd;
  win::AppendQuotedArg(cmd, win::Widen(TarnwickBinary()));
  win::AppendQuotedArg(cmd, L"version");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.get();
  si.hStdOutput = out;
  si.hStdError = err_write.get();
  PROCESS_INFORMATION pi{};
  Ended ended;
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << TarnwickBinary();
    return ended;
  }
  win::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  err_write.reset();
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(err_read.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    ended.err.append(buf, got);
  }
  ::WaitForSingleObject(process.get(), INFINITE);
  ::GetExitCodeProcess(process.get(), &ended.exit_code);
  return ended;
}

TEST(RunBinaryWindows, ClosedPipeIsQuietAndAFailedWriteIsAFailure) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_r = nullptr;
  HANDLE out_w = nullptr;
  ASSERT_TRUE(::CreatePipe(&out_r, &out_w, &inherit, 0));
  ::CloseHandle(out_r);  // nobody reads what goes in
  win::UniqueHandle out_write(out_w);
  Ended closed = RunVersion(out_write.get());
  EXPECT_EQ(closed.exit_code, 0u);
  EXPECT_EQ(closed.err, "");

  // A file opened for reading only: every write fails.
  TempDir dir;
  dir.WriteFile("out.txt", "");
  win::UniqueHandle read_only(::CreateFileW(win::Widen(dir.Join("out.txt")).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                            OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(read_only);
  Ended failed = RunVersion(read_only.get());
  EXPECT_EQ(failed.exit_code, 1u);
  EXPECT_TRUE(failed.err.starts_with("write standard output: ")) << failed.err;
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << "said once: " << failed.err;
}

}  // namespace
}  // namespace tarnwick::testing

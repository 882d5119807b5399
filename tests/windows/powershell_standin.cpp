// A stand-in for powershell.exe in tests under Wine, whose own powershell
// prints nothing and exits 0. It runs scripts made of the few commands the
// tests use, with PowerShell's meaning, so that the same scripts run under
// the real PowerShell on Windows:
//
//   exit [N]                           end with status N (default 0)
//   Write-Output TEXT...               TEXT on standard output
//   [Console]::Out.WriteLine('TEXT')   the same
//   [Console]::Error.WriteLine('TEXT') TEXT on standard error
//   throw 'TEXT'                       TEXT on standard error, status 1
//   Start-Sleep -Seconds N | -Milliseconds N
//   Set-Content -Path P -Value V       write V and a line end to file P
//   Start-Process -NoNewWindow -FilePath powershell -ArgumentList 'SCRIPT'
//                                      start another of us on SCRIPT, not
//                                      waited for, sharing our output
//
// Statements are separated by ";" or line ends; texts are bare words or in
// single quotes ('' for a quote) or double quotes. Lines end in CRLF as
// PowerShell writes them. Anything else is an error, as in PowerShell.

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* w) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) {
    ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring Widen(const std::string& s) {
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, L'\0');
  if (n > 1) {
    ::MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  }
  return out;
}

void Put(DWORD which, const std::string& text) {
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

// One statement's words; `(`, `)` and `,` stand alone so that method calls
// read as words too.
std::vector<std::vector<std::string>> Parse(const std::string& script, std::string& error) {
  std::vector<std::vector<std::string>> statements(1);
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) {
      statements.back().push_back(word);
    }
    word.clear();
    in_word = false;
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    if (c == '\'' || c == '"') {
      in_word = true;
      std::size_t j = i + 1;
      for (;; ++j) {
        if (j >= script.size()) {
          error = "The string is missing the terminator: " + std::string(1, c) + ".";
          return {};
        }
        if (script[j] == c) {
          if (j + 1 < script.size() && script[j + 1] == c) {
            word += c;
            ++j;
            continue;
          }
          break;
        }
        word += script[j];
      }
      i = j;
    } else if (c == ';' || c == '\n' || c == '\r') {
      end_word();
      statements.emplace_back();
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '(' || c == ')' || c == ',') {
      end_word();
      statements.back().push_back(std::string(1, c));
    } else {
      word += c;
      in_word = true;
    }
  }
  end_word();
  return statements;
}

bool IEquals(const std::string& a, const char* b) {
  return ::lstrcmpiA(a.c_str(), b) == 0;
}

// The value after `-name` in `words`, or empty.
std::string Option(const std::vector<std::string>& words, const char* name) {
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    if (IEquals(words[i], name)) {
      return words[i + 1];
    }
  }
  return {};
}

// The text argument of a method call: words "(", TEXT, ")".
std::string CallArgument(const std::vector<std::string>& words) {
  return words.size() >= 3 && words[1] == "(" ? words[2] : std::string();
}

int StartSelf(const std::string& script) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"powershell -Command \"";
  for (wchar_t c : Widen(script)) {
    if (c == L'"') {
      cmd += L'\\';
    }
    cmd += c;
  }
  cmd += L'"';
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    return 1;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return 0;
}

int Run(const std::string& script) {
  std::string error;
  auto statements = Parse(script, error);
  if (!error.empty()) {
    Put(STD_ERROR_HANDLE, error + "\r\n");
    return 1;
  }
  for (const auto& words : statements) {
    if (words.empty()) {
      continue;
    }
    const std::string& cmd = words[0];
    if (IEquals(cmd, "exit")) {
      return words.size() > 1 ? std::atoi(words[1].c_str()) : 0;
    } else if (IEquals(cmd, "Write-Output") || IEquals(cmd, "echo")) {
      for (std::size_t i = 1; i < words.size(); ++i) {
        Put(STD_OUTPUT_HANDLE, words[i] + "\r\n");
      }
    } else if (IEquals(cmd, "[Console]::Out.WriteLine")) {
      Put(STD_OUTPUT_HANDLE, CallArgument(words) + "\r\n");
    } else if (IEquals(cmd, "[Console]::Error.WriteLine")) {
      Put(STD_ERROR_HANDLE, CallArgument(words) + "\r\n");
    } else if (IEquals(cmd, "throw")) {
      Put(STD_ERROR_HANDLE, (words.size() > 1 ? words[1] : "ScriptHalted") + "\r\n");
      return 1;
    } else if (IEquals(cmd, "Start-Sleep")) {
      std::string ms = Option(words, "-Milliseconds");
      std::string s = Option(words, "-Seconds");
      if (s.empty() && ms.empty() && words.size() == 2) {
        s = words[1];
      }
      ::Sleep(ms.empty() ? static_cast<DWORD>(std::atof(s.c_str()) * 1000)
                         : static_cast<DWORD>(std::atoi(ms.c_str())));
    } else if (IEquals(cmd, "Set-Content")) {
      std::string path = Option(words, "-Path");
      HANDLE f = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE) {
        Put(STD_ERROR_HANDLE, "Set-Content : cannot write " + path + "\r\n");
        return 1;
      }
      std::string value = Option(words, "-Value") + "\r\n";
      DWORD done = 0;
      ::WriteFile(f, value.data(), static_cast<DWORD>(value.size()), &done, nullptr);
      ::CloseHandle(f);
    } else if (IEquals(cmd, "Start-Process")) {
      if (!IEquals(Option(words, "-FilePath"), "powershell") ||
          StartSelf(Option(words, "-ArgumentList")) != 0) {
        Put(STD_ERROR_HANDLE, "Start-Process : cannot start the program\r\n");
        return 1;
      }
    } else {
      Put(STD_ERROR_HANDLE, cmd + " : The term '" + cmd +
                                "' is not recognized as the name of a cmdlet, function, script "
                                "file, or operable program.\r\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::string script;
  bool command = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = Narrow(argv[i]);
    if (command) {
      script += (script.empty() ? "" : " ") + a;
    } else if (IEquals(a, "-Command")) {
      command = true;
    } else if (IEquals(a, "-ExecutionPolicy")) {
      ++i;
    } else if (!a.empty() && a[0] == '-') {
      continue;  // -NoProfile, -NonInteractive and the like
    } else {
      command = true;  // like PowerShell, the first other word starts the command
      script = a;
    }
  }
  ::LocalFree(argv);
  return Run(script);
}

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
//   Add-Content -Path P -Value V       append V and a line end to file P
//   Get-Content -Path P [-ErrorAction Stop]
//                                      the lines of file P on standard output;
//                                      status 1 when P cannot be read
//   Start-Process -NoNewWindow -FilePath powershell -ArgumentList 'SCRIPT'
//                                      start another of us on SCRIPT, not
//                                      waited for, sharing our output
//   Start-Process -WindowStyle Hidden -FilePath powershell -ArgumentList 'SCRIPT'
//                                      the same, but the other one has none
//                                      of our handles (a console of its own)
//   [Console]::OutputEncoding = [System.Text.Encoding]::GetEncoding(N)
//   [Console]::OutputEncoding = [System.Text.Encoding]::UTF8
//                                      write text from here on in code page
//                                      N (e.g. 850), or in UTF-8; the
//                                      namespace may be left out
//                                      ([Text.Encoding]::...), and N may be
//                                      [System.Globalization.CultureInfo]::
//                                      CurrentCulture.TextInfo.OEMCodePage
//
// Statements are separated by ";" or line ends; texts are bare words or in
// single quotes ('' for a quote) or double quotes. $env:NAME in a bare word
// or in double quotes is the value of the environment variable NAME. Lines
// end in CRLF as PowerShell writes them. Anything else is an error, as in
// PowerShell.
//
// Text is written in UTF-8 until the script sets [Console]::OutputEncoding.
// Windows PowerShell 5.1 itself starts out in the OEM code page; scripts that
// need its behaviour set the encoding to GetEncoding(<OEM code page>).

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

// The code page text is written in ([Console]::OutputEncoding).
UINT g_output_code_page = CP_UTF8;

// `text` (UTF-8) in code page `code_page`.
std::string Encode(const std::string& text, UINT code_page) {
  if (code_page == CP_UTF8 || text.empty()) {
    return text;
  }
  std::wstring wide = Widen(text);
  int n = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  if (n > 0) {
    ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
  }
  return out;
}

void Put(DWORD which, const std::string& text) {
  std::string bytes = Encode(text, g_output_code_page);
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
              nullptr);
}

// The value of environment variable `name`, empty when it is not set.
std::string EnvValue(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    return {};
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value.c_str());
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// If `script` holds "$env:NAME" at `i`, appends the variable's value to
// `word`, moves `i` to the name's last character and returns true.
bool ExpandEnv(const std::string& script, std::size_t& i, std::string& word) {
  const std::string kPrefix = "$env:";
  if (script.size() - i <= kPrefix.size() ||
      ::lstrcmpiA(script.substr(i, kPrefix.size()).c_str(), kPrefix.c_str()) != 0) {
    return false;
  }
  std::size_t end = i + kPrefix.size();
  while (end < script.size() && IsNameChar(script[end])) {
    ++end;
  }
  if (end == i + kPrefix.size()) {
    return false;
  }
  word += EnvValue(script.substr(i + kPrefix.size(), end - i - kPrefix.size()));
  i = end - 1;
  return true;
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
        if (c == '"' && ExpandEnv(script, j, word)) {
          continue;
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
      if (!ExpandEnv(script, i, word)) {
        word += c;
      }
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

// The code page that `word` names: a number, or the OEM code page of the
// current culture.
UINT CodePage(const std::string& word) {
  if (IEquals(word, "[System.Globalization.CultureInfo]::CurrentCulture.TextInfo.OEMCodePage") ||
      IEquals(word, "[Globalization.CultureInfo]::CurrentCulture.TextInfo.OEMCodePage")) {
    return ::GetOEMCP();
  }
  return static_cast<UINT>(std::atoi(word.c_str()));
}

// The text argument of a method call: words "(", TEXT, ")".
std::string CallArgument(const std::vector<std::string>& words) {
  return words.size() >= 3 && words[1] == "(" ? words[2] : std::string();
}

// How a started process relates to our output.
enum class Output { kShared, kOwnConsole };

int StartSelf(const std::string& script, Output output) {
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
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (output == Output::kShared) {
    si.StartupInfo.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.StartupInfo.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.StartupInfo.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &si.StartupInfo, &pi)) {
      return 1;
    }
  } else {
    // All three streams on the null device, and no other handle of ours
    // handed down: our output ends when we do.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE null_dev =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null_dev == INVALID_HANDLE_VALUE) {
      return 1;
    }
    si.StartupInfo.hStdInput = null_dev;
    si.StartupInfo.hStdOutput = null_dev;
    si.StartupInfo.hStdError = null_dev;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attr_buf(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    BOOL ok = ::InitializeProcThreadAttributeList(attrs, 1, 0, &size);
    ok = ok && ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &null_dev,
                                           sizeof null_dev, nullptr, nullptr);
    si.lpAttributeList = attrs;
    ok = ok && ::CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE,
                                EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                                &si.StartupInfo, &pi);
    ::DeleteProcThreadAttributeList(attrs);
    ::CloseHandle(null_dev);
    if (!ok) {
      return 1;
    }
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
    } else if (IEquals(cmd, "[Console]::OutputEncoding") && words.size() >= 3 && words[1] == "=") {
      const std::string& encoding = words[2];
      if (IEquals(encoding, "[System.Text.Encoding]::UTF8") ||
          IEquals(encoding, "[Text.Encoding]::UTF8")) {
        g_output_code_page = CP_UTF8;
      } else if ((IEquals(encoding, "[System.Text.Encoding]::GetEncoding") ||
                  IEquals(encoding, "[Text.Encoding]::GetEncoding")) &&
                 words.size() >= 6 && words[3] == "(" && words[5] == ")" &&
                 ::IsValidCodePage(CodePage(words[4]))) {
        g_output_code_page = CodePage(words[4]);
      } else {
        Put(STD_ERROR_HANDLE, "Cannot convert value \"" + encoding + "\" to an encoding.\r\n");
        return 1;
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
    } else if (IEquals(cmd, "Set-Content") || IEquals(cmd, "Add-Content")) {
      std::string path = Option(words, "-Path");
      bool append = IEquals(cmd, "Add-Content");
      HANDLE f = ::CreateFileW(Widen(path).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                               FILE_SHARE_READ, nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE) {
        Put(STD_ERROR_HANDLE, cmd + " : cannot write " + path + "\r\n");
        return 1;
      }
      std::string value = Option(words, "-Value") + "\r\n";
      DWORD done = 0;
      ::WriteFile(f, value.data(), static_cast<DWORD>(value.size()), &done, nullptr);
      ::CloseHandle(f);
    } else if (IEquals(cmd, "Get-Content")) {
      std::string path = Option(words, "-Path");
      HANDLE f = ::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (f == INVALID_HANDLE_VALUE) {
        Put(STD_ERROR_HANDLE,
            "Get-Content : Cannot find path '" + path + "' because it does not exist.\r\n");
        return 1;
      }
      std::string text;
      char buf[4096];
      DWORD got = 0;
      while (::ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) {
        text.append(buf, got);
      }
      ::CloseHandle(f);
      // Line by line, each ended the console's way.
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') {
          line.pop_back();
        }
        Put(STD_OUTPUT_HANDLE, line + "\r\n");
        start = end == std::string::npos ? text.size() : end + 1;
      }
    } else if (IEquals(cmd, "Start-Process")) {
      bool shared = false;
      for (const auto& w : words) {
        shared = shared || IEquals(w, "-NoNewWindow");
      }
      if (!IEquals(Option(words, "-FilePath"), "powershell") ||
          StartSelf(Option(words, "-ArgumentList"),
                    shared ? Output::kShared : Output::kOwnConsole) != 0) {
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

#!/usr/bin/env python3
"""scripts/lib/check_architecture.py over small source trees made in a
temporary directory: each case is one tree, the check it runs and the faults
it must print (by file and a piece of the message), none when it is clean.
The check reads its rules from the repository's ARCHITECTURE.md, or from the
case's own when the tree has one. The case "test_index" runs
tests/tools/check_test_index.py instead, over a tree that has its own
tests/README.md.

Usage: check_architecture_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile

# An ARCHITECTURE.md with one folder and one kept name.
NAMES_DOC = ("| folder | owns | may include |\n|---|---|---|\n| `src/cli/` | main | everything |\n\n"
             "| kept name | why |\n|---|---|\n| `envOr` | documented |\n")

CASES = [
    # (name, check, {file under src/: text}, [(file, piece of the fault)])
    ("an upward include", "layers",
     {"app/doctor.cpp": '#include "cli/build_info.h"\n', "cli/build_info.h": ""},
     [("app/doctor.cpp:1", "app/ includes cli/build_info.h")]),
    ("the client reaching into its backend", "layers",
     {"client/client.cpp": '#include "client/backend/curl_library.h"\n',
      "client/backend/curl_library.h": ""},
     [("client/client.cpp:1", "client/ includes client/backend/curl_library.h")]),
    ("base including anything of ours", "layers",
     {"base/text.cpp": '#include <string>\n\n#include "platform/env.h"\n',
      "platform/env.h": ""},
     [("base/text.cpp:3", "may include only: nothing of ours")]),
    ("a folder the table lacks", "layers", {"extras/x.cpp": "int x;\n"},
     [("extras", "a folder that the table of layers lacks")]),
    ("downward and sideways includes as the table allows", "layers",
     {"cli/main.cpp": '#include "service/server.h"\n#include "app/commands.h"\n',
      "service/server.h": '#include "client/records.h"\n', "client/records.h": "",
      "app/commands.h": '#include "auth/failures.h"\n#include "checker/result.h"\n',
      "auth/failures.h": '#include "client/client.h"\n',
      "client/client.h": '#include "client/transport.h"\n#include "platform/env.h"\n',
      "client/transport.h": "", "checker/result.h": '#include "base/json.h"\n',
      "client/backend/transport_curl.cpp":
          '#include <curl/curl.h>\n#include "client/transport.h"\n#include "platform/dynlib.h"\n',
      "platform/env.h": '#include "base/error.h"\n', "platform/dynlib.h": "",
      "base/json.h": '#include <nlohmann/json.hpp>\n#include "base/error.h"\n',
      "base/error.h": ""}, []),
    ("a system macro outside the platform", "macros",
     {"app/doctor.cpp": "int f() {\n#if defined(_WIN32)\n  return 1;\n#endif\n  return 0;\n}\n",
      "auth/x.h": "#ifdef __APPLE__\n#endif\n#if __linux__ || _MSC_VER\n#endif\n"},
     [("app/doctor.cpp:2", "names _WIN32"), ("auth/x.h:1", "names __APPLE__"),
      ("auth/x.h:3", "names __linux__"), ("auth/x.h:3", "names _MSC_VER")]),
    ("a system header outside the platform", "macros",
     {"service/server.cpp": "#include <unistd.h>\n#include <sys/stat.h>\n#include <cerrno>\n",
      "app/x.cpp": "#include <windows.h>\n"},
     [("service/server.cpp:1", "<unistd.h>"), ("service/server.cpp:2", "<sys/stat.h>"),
      ("app/x.cpp:1", "<windows.h>")]),
    ("system macros where they belong, or only in words", "macros",
     {"platform/os.h": "#if defined(_WIN32)\n#include <windows.h>\n#endif\n",
      "client/backend/t.cpp": "#ifdef __linux__\n#include <unistd.h>\n#endif\n",
      "app/x.cpp": ('// Unlike _WIN32 code, this runs on __linux__ too.\n'
                    '/* __APPLE__\n   _MSC_VER */ const char* k = "_WIN32 \\" WIN32";\n'
                    'char c = \'"\'; int WIN32_thing = 0;\n'
                    'const char* r = R"x(__linux__ )" _WIN32)x";\n')}, []),
    ("a relative include, followed as the compiler follows it", "layers",
     {"auth/lab_context.cpp": '#include "../app/common.h"\n#include "./lab_context.h"\n'
                              '#include "../../tests/support/temp_dir.h"\n',
      "auth/lab_context.h": '#include "failures.h"\n#include "../platform/env.h"\n',
      "auth/failures.h": "", "app/common.h": "", "platform/env.h": ""},
     [("auth/lab_context.cpp:1", "auth/ includes app/common.h"),
      ("auth/lab_context.cpp:3", "outside src/")]),
    ("the service reaching above base, client and platform", "layers",
     {"service/server.cpp": '#include "app/commands.h"\n#include "cli/run.h"\n'
                            '#include "auth/lab_context.h"\n#include "checker/result.h"\n'
                            '#include "client/records.h"\n',
      "app/commands.h": "", "cli/run.h": "", "auth/lab_context.h": "", "checker/result.h": "",
      "client/records.h": ""},
     [("service/server.cpp:1", "service/ includes app/commands.h"),
      ("service/server.cpp:2", "service/ includes cli/run.h"),
      ("service/server.cpp:3", "service/ includes auth/lab_context.h"),
      ("service/server.cpp:4", "service/ includes checker/result.h")]),
    ("the table of layers read from ARCHITECTURE.md, its only home", "layers",
     {"checker/result.cpp": '#include "platform/env.h"\n', "platform/env.h": "",
      "../ARCHITECTURE.md": "| folder | owns | may include |\n|---|---|---|\n"
                            "| `src/checker/` | results | `platform`, `base` |\n"
                            "| `src/platform/` | the system | `base` |\n"
                            "| `src/base/` | the basics | nothing of ours |\n"}, []),
    ("a table of layers that names a folder it lacks", "layers",
     {"checker/result.cpp": "",
      "../ARCHITECTURE.md": "| folder | owns | may include |\n|---|---|---|\n"
                            "| `src/checker/` | results | `base` |\n"},
     [("ARCHITECTURE.md", "allows base, a folder that the table of layers lacks")]),
    ("no table of layers", "macros", {"app/x.cpp": "", "../ARCHITECTURE.md": "# Architecture\n"},
     [("ARCHITECTURE.md", "has no table of layers")]),
    ("system headers that are on no list, beside the standard library's", "macros",
     {"app/x.cpp": "#include <pthread.h>\n#include <psapi.h>\n#include <tlhelp32.h>\n"
                   "#include <shlwapi.h>\n#include <linux/limits.h>\n#include <mach-o/dyld.h>\n"
                   '#include "windows.h"\n#include <thread>\n#include <filesystem>\n'
                   "#include <cstdio>\n#include <expected>\n",
      "base/json.h": "#include <nlohmann/json.hpp>\n#include <httplib.h>\n",
      "service/server.cpp": "#include <httplib.h>\n#include <nlohmann/json.hpp>\n",
      "platform/x_posix.cpp": "#include <pthread.h>\n#include <linux/limits.h>\n",
      "client/backend/t.cpp": "#include <curl/curl.h>\n#include <shlwapi.h>\n"},
     [("app/x.cpp:1", "<pthread.h>"), ("app/x.cpp:2", "<psapi.h>"), ("app/x.cpp:3", "<tlhelp32.h>"),
      ("app/x.cpp:4", "<shlwapi.h>"), ("app/x.cpp:5", "<linux/limits.h>"),
      ("app/x.cpp:6", "<mach-o/dyld.h>"), ("app/x.cpp:7", "<windows.h>"),
      ("base/json.h:2", "<httplib.h>"), ("service/server.cpp:2", "<nlohmann/json.hpp>")]),
    ("a run-time branch on the system's name outside the platform", "macros",
     {"app/doctor.cpp": ('if (platform::kRuntimeOS != "windows") {}\n'
                         'bool w = "windows" == os;\n'
                         'if (std::string(kRuntimeOS) == name) {}\n'
                         'bool l = os == "Linux";\n'
                         'auto s = Format("%s", {platform::kRuntimeOS});\n'
                         '// not when kRuntimeOS == "windows" is only in words\n'
                         'const char* k = "kRuntimeOS == x";\n'),
      "platform/script_shell.cpp": 'bool w = kRuntimeOS == "windows";\n',
      "client/backend/t.cpp": 'bool d = os != "darwin";\n'},
     [("app/doctor.cpp:1", "branches on the system's name"),
      ("app/doctor.cpp:2", "branches on the system's name"),
      ("app/doctor.cpp:3", "branches on the system's name"),
      ("app/doctor.cpp:4", "branches on the system's name")]),
    ("functions in lowerCamelCase that the table does not keep", "names",
     {"cli/run.cpp": ("std::string envOr(std::string_view k, std::string_view fallback) {}\n"
                      "int finishOutput(int code) { return code; }\n"
                      "ErrorOr<void> Client::requestText(const Context& ctx,\n"
                      "                                  std::string_view method) const {\n"
                      "  std::string labSlug(TrimSpace(Join(args, \" \")));\n"
                      "  std::vector<std::string> cmdArgs(rest.begin() + 1, rest.end());\n"
                      "  auto code = finishOutput(runCommand(args));\n"
                      "  return finishOutput(1);\n}\n"
                      "static bool* isSet();\nvoid SaveFile(int mode = 0);\n"
                      "Options::Options(OptionSet& set) : openBrowser(set.Bool(\"x\")) {}\n"
                      "// void notAFunction(int x);\n"),
      "../ARCHITECTURE.md": NAMES_DOC},
     [("cli/run.cpp:2", "the function finishOutput is in lowerCamelCase"),
      ("cli/run.cpp:3", "the function requestText is in lowerCamelCase"),
      ("cli/run.cpp:10", "the function isSet is in lowerCamelCase")]),
    ("a kept name that src/ no longer uses", "names",
     {"cli/run.cpp": "int EnvOr(int k) { return k; }\n", "../ARCHITECTURE.md": NAMES_DOC},
     [("ARCHITECTURE.md:7", "keeps the name envOr, which src/ no longer uses")]),
    ("a source of base without its test", "test_index",
     {"tests/README.md": "## src/base\n| source | tests |\n|---|---|\n"
                         "| each `X.cpp` | `base/X_test.cpp` |\n| `error.cpp` | `base/format_test.cpp` |\n",
      "src/base/text.cpp": "", "src/base/error.cpp": "", "src/base/format.cpp": "",
      "src/base/fresh.cpp": "", "tests/base/text_test.cpp": "", "tests/base/format_test.cpp": ""},
     [("tests/README.md", "names no tests for src/base/fresh.cpp")]),
]


def make_tree(tmp, files):
    for rel, text in files.items():
        path = os.path.normpath(os.path.join(tmp, rel))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(source_dir, tmp, check, files):
    """Runs CHECK over the tree FILES in TMP; returns the run and its faults."""
    if check == "test_index":
        make_tree(tmp, files)
        run = subprocess.run(
            [sys.executable, os.path.join(source_dir, "tests", "tools", "check_test_index.py"),
             tmp], capture_output=True, text=True, check=False)
        return run, run.stderr.splitlines(), ""
    src = os.path.join(tmp, "src")
    make_tree(src, files)
    architecture = os.path.join(tmp, "ARCHITECTURE.md")
    if not os.path.exists(architecture):
        architecture = os.path.join(source_dir, "ARCHITECTURE.md")
    script = os.path.join(source_dir, "scripts", "lib", "check_architecture.py")
    run = subprocess.run([sys.executable, script, check, src, architecture],
                         capture_output=True, text=True, check=False)
    out = run.stdout.replace(src + os.sep, "").replace(tmp + os.sep, "")
    return run, out.splitlines(), run.stderr


def run_case(source_dir, name, check, files, expected):
    with tempfile.TemporaryDirectory() as tmp:
        run, lines, stderr = run_check(source_dir, tmp, check, files)
    problems = []
    if run.returncode != (1 if expected else 0) or stderr:
        problems.append(f"exit status {run.returncode}, standard error {run.stderr!r}")
    if len(lines) != len(expected):
        problems.append(f"{len(lines)} faults, expected {len(expected)}")
    for where, piece in expected:
        if not any(line.startswith(where) and piece in line for line in lines):
            problems.append(f"no fault at {where} with {piece!r}")
    if problems:
        print(f"FAIL {name}: " + "; ".join(problems))
        for line in lines:
            print(f"    {line}")
        return False
    print(f"ok   {name}")
    return True


def main():
    if len(sys.argv) != 2:
        print("usage: check_architecture_test.py SOURCE_DIR", file=sys.stderr)
        return 2
    results = [run_case(sys.argv[1], *case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())

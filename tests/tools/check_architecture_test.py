#!/usr/bin/env python3
"""scripts/lib/check_architecture.py over small source trees made in a
temporary directory: each case is one tree, the check it runs and the faults
it must print (by file and a piece of the message), none when it is clean.

Usage: check_architecture_test.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile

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
      "service/server.h": '#include "cli/run.h"\n', "cli/run.h": "",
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
]


def run_case(script, name, check, files, expected):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        for rel, text in files.items():
            path = os.path.join(src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([sys.executable, script, check, src], capture_output=True,
                             text=True, check=False)
        lines = run.stdout.replace(src + os.sep, "").splitlines()
    problems = []
    if run.returncode != (1 if expected else 0) or run.stderr:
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
    script = os.path.join(sys.argv[1], "scripts", "lib", "check_architecture.py")
    results = [run_case(script, *case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())

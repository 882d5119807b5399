#!/usr/bin/env python3
"""Every program that the scripts and the tests run comes from a minimal
Debian 12 or from a package that scripts/deps installs.

Finds the programs that scripts/*, scripts/lib/*, .ci/run, the tests' shell
scripts and the C++ tests' shell command lines run (a plain reading of the
shell: the first word of each command), and checks each against
tests/tools/commands.txt, which names the Debian package of every program.
Fails on a program that the list lacks, on a listed package that is neither
in a minimal Debian (debootstrap --variant=minbase, listed in the same file)
nor printed by `scripts/deps --list` with every group, and on a listed package
that this machine's dpkg says does not hold the program.

Usage: check_commands.py SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys

KEYWORDS = set("""if then else elif fi for while until do done case esac in function select
time { } [[ ]] ! coproc""".split())
BUILTINS = set("""echo printf read cd pwd exit return set unset export local declare typeset
readonly shift source . eval exec trap wait kill test [ true false type command hash mapfile
readarray let break continue alias getopts umask ulimit jobs fg bg disown builtin shopt
compgen complete compopt pushd popd dirs enable caller times""".split())

# Where a command starts: the line's start, after a control operator, a
# subshell or command substitution, or a keyword that a command follows.
COMMAND_START = re.compile(
    r"(?:^|[;&|(`]|\$\(|!\s)"
    r"\s*([A-Za-z_.][\w.+-]*)(?=\s|$|;|\)|&|\|)")
LEADING_WORDS = set("if then do else elif while until time exec command".split())
NEXT_WORD = re.compile(r"\s*(?:!\s+)?([A-Za-z_.][\w.+-]*)(?=\s|$|;|\)|&|\|)")
FUNCTION = re.compile(r"^\s*(?:function\s+)?([\w-]+)\s*\(\)", re.M)
HEREDOC = re.compile(r"<<-?\s*['\"]?(\w+)['\"]?")
# Programs run from inside other languages: Python's subprocess, the C++
# tests' shell command lines and argument vectors.
SUBPROCESS = re.compile(r"subprocess\.\w+\(\s*\[\s*\"([\w.+-]+)\"")
CXX_SHELL = re.compile(r"\"-c\",\s*\"((?:[^\"\\]|\\.)*)\"")
CXX_ARGV = re.compile(r"\{\"([a-z][\w.+-]*)\",\s*\"-c\"")
CXX_PROGRAM = re.compile(r"RunProgram\(\"/[\w/]*/([\w.+-]+)\"")


def substitution(line, i):
    """The text of the $( ) that starts at line[i] (after "$("), and the index after it."""
    depth, j = 1, i
    while j < len(line) and depth:
        depth += {"(": 1, ")": -1}.get(line[j], 0)
        j += 1
    return line[i:j - 1], j


def code_of(line, in_single):
    """The parts of a line that the shell runs as commands: no comments, no
    quoted texts (but the command substitutions in double-quoted ones), no
    arithmetic. Returns the code and whether a single-quoted text goes on
    past the line."""
    out, i = [], 0
    if in_single:
        end = line.find("'")
        if end < 0:
            return "", True
        i = end + 1
    while i < len(line):
        c = line[i]
        if c == "#" and (i == 0 or line[i - 1] in " \t;"):
            break
        if c == "\\":
            i += 2
            continue
        if c == "'":
            end = line.find("'", i + 1)
            if end < 0:
                return "".join(out), True
            out.append("''")
            i = end + 1
        elif c == '"':
            i += 1
            out.append(" ")
            while i < len(line) and line[i] != '"':
                if line[i] == "\\":
                    i += 2
                elif line.startswith("$((", i):
                    _, i = substitution(line, i + 3)
                elif line.startswith("$(", i):
                    inner, i = substitution(line, i + 2)
                    out.append("$(" + code_of(inner, False)[0] + ")")
                else:
                    i += 1
            i += 1
        elif line.startswith("((", i) or line.startswith("$((", i):
            _, i = substitution(line, i + (2 if c == "(" else 3))
        else:
            out.append(c)
            i += 1
    return "".join(out), False


def shell_commands(text):
    """The command words of a shell script, with their line numbers."""
    found = []
    heredoc = None
    in_single = in_array = False
    for number, line in enumerate(text.split("\n"), 1):
        if heredoc is not None:
            if line.strip() == heredoc:
                heredoc = None
            continue
        code, in_single_after = code_of(line, in_single)
        in_single = in_single_after
        if in_array:
            # The words of an array assignment that spans lines.
            in_array = ")" not in code
            continue
        match = HEREDOC.search(line) if "<<" in code else None
        if match:
            heredoc = match.group(1)
        code = re.sub(r"\b\w+\+?=\([^)]*\)", "", code)
        if re.search(r"\b\w+\+?=\([^)]*$", code):
            in_array = True
            code = re.sub(r"\b\w+\+?=\([^)]*$", "", code)
        # A case label.
        code = re.sub(r"^\s*[\w*|.\-\[\]]+\)", "", code)
        for m in COMMAND_START.finditer(code):
            word, end = m.group(1), m.end(1)
            # A keyword such as if or then: the command follows it.
            while word in LEADING_WORDS:
                after = NEXT_WORD.match(code, end)
                if not after:
                    break
                word, end = after.group(1), after.end(1)
            if code[end:].startswith(("=", "+=")):
                continue
            found.append((number, word))
    return found


def scanned_files(root):
    files = [".ci/run"]
    for d in ("scripts", "scripts/lib"):
        for name in sorted(os.listdir(os.path.join(root, d))):
            path = os.path.join(d, name)
            if os.path.isfile(os.path.join(root, path)):
                files.append(path)
    for dirpath, _, names in os.walk(os.path.join(root, "tests")):
        for name in sorted(names):
            if name.endswith((".sh", ".cpp")):
                files.append(os.path.relpath(os.path.join(dirpath, name), root))
    return files


def read_list(path):
    commands, minbase = {}, set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("minbase:"):
                minbase.update(line.split(":", 1)[1].split())
                continue
            program, package, *brought_by = line.split()
            commands[program] = (package, brought_by[0] if brought_by else package)
    return commands, minbase


def dpkg_owners(paths):
    """The packages that hold each of PATHS, for those that dpkg knows (one
    dpkg-query run for all)."""
    out = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
    owners = {}
    for line in out.stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, path = line.split(": ", 1)
        owners.setdefault(path, set()).update(p.strip().split(":")[0] for p in packages.split(","))
    return owners


def main():
    root = sys.argv[1]
    listed, minbase = read_list(os.path.join(root, "tests/tools/commands.txt"))
    deps = subprocess.run([os.path.join(root, "scripts/deps"), "--list", "windows", "lint",
                           "fuzz", "bench", "arm64"], capture_output=True, text=True, check=True)
    installed = set(deps.stdout.split())
    faults = []

    texts = {}
    for path in scanned_files(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            texts[path] = f.read()
    functions = set()
    for text in texts.values():
        functions.update(FUNCTION.findall(text))

    used = {}
    for path, text in texts.items():
        calls = []
        if path.endswith(".cpp"):
            for m in CXX_SHELL.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                calls += [(line, w) for _, w in shell_commands(m.group(1))]
            for rx in (CXX_ARGV, CXX_PROGRAM):
                calls += [(text.count("\n", 0, m.start()) + 1, m.group(1))
                          for m in rx.finditer(text)]
        else:
            # Shell scripts, and the programs that Python runs.
            first = text.split("\n", 1)[0]
            calls = shell_commands(text) if "python" not in first else []
            calls += [(text.count("\n", 0, m.start()) + 1, m.group(1))
                      for m in SUBPROCESS.finditer(text)]
        for line, word in calls:
            if word in KEYWORDS or word in BUILTINS or word in functions or not word[0].islower():
                continue
            if word.startswith(".") or "/" in word:
                continue
            used.setdefault(word, f"{path}:{line}")

    for word, where in sorted(used.items(), key=lambda kv: kv[1]):
        if word not in listed:
            faults.append(f"{where}: runs {word}, which tests/tools/commands.txt does not list: "
                          "add it with the Debian package that provides it")
    # The package that holds each program where dpkg knows (programs chosen
    # through /etc/alternatives have none).
    candidates = {program: [p for p in (shutil.which(program), f"/bin/{program}",
                                        f"/usr/bin/{program}") if p]
                  for program in listed}
    owners = dpkg_owners(sorted({p for paths in candidates.values() for p in paths}))
    for program, (package, source) in sorted(listed.items()):
        if source not in minbase and source not in installed and source != "optional":
            faults.append(f"commands.txt: {program} comes from {source}, which is neither in a "
                          "minimal Debian nor installed by scripts/deps")
        held_by = next((owners[p] for p in candidates[program] if p in owners), None)
        if held_by is not None and package not in held_by:
            faults.append(f"commands.txt: {program} is listed under {package}, but dpkg says "
                          f"it comes from {', '.join(sorted(held_by))}")

    for fault in faults:
        print(fault)
    print(f"check_commands: {len(used)} programs called, {len(listed)} listed, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

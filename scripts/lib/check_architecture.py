#!/usr/bin/env python3
"""The layer rules of ARCHITECTURE.md, checked over the sources in src/.

  layers  Each folder of src/ includes only its own headers and those of the
          folders its row of the table in ARCHITECTURE.md allows (LAYERS
          below, the same table). A folder that the table lacks fails too,
          so that a new folder gets its row.
  macros  The choice between systems and the system's own headers stay in
          src/platform/ and src/client/backend/: elsewhere no source names a
          system's predefined macro (_WIN32, __linux__, __APPLE__, ...) in
          its code, comments and string literals aside, and none includes a
          system header (<windows.h>, <unistd.h>, <sys/...>, ...). Everything
          else asks platform:: for the per-system answer.

Prints one line per fault, FILE:LINE: text, and exits 1 when there is one.

Usage: check_architecture.py layers|macros SRC_DIR
"""

import pathlib
import re
import sys

# Folder (relative to src/) -> the folders of ours it may include, besides
# itself. "*" is every folder. A file belongs to the longest folder that holds
# it, and so does an included path: client/backend is beneath client, which
# may not include it.
EVERYTHING = "*"
LAYERS = {
    "cli": EVERYTHING,
    "app": {"auth", "checker", "client", "platform", "base"},
    "auth": {"client", "platform", "base"},
    "checker": {"base"},
    "client/backend": {"client", "platform", "base"},
    "client": {"platform", "base"},
    "platform": {"base"},
    "base": set(),
    "service": EVERYTHING,
}

TOP_FOLDERS = {folder.split("/")[0] for folder in LAYERS}

# The folders where code may choose between systems and call them.
SYSTEM_FOLDERS = ("platform", "client/backend")

# Macros that a compiler predefines for one system or one compiler.
SYSTEM_MACROS = {
    "_WIN32", "_WIN64", "WIN32", "_WINDOWS", "__CYGWIN__", "__MINGW32__", "__MINGW64__",
    "_MSC_VER", "__linux__", "__linux", "__gnu_linux__", "__unix__", "__unix", "__APPLE__",
    "__MACH__", "__FreeBSD__", "__NetBSD__", "__OpenBSD__", "__ANDROID__", "_POSIX_VERSION",
}
# Headers of one system (not of the C or C++ standard library).
SYSTEM_HEADER = re.compile(
    r"(?:windows|win\w+|ws2\w+|shlobj|shellapi|bcrypt|io|direct|process|unistd|fcntl|dlfcn|"
    r"dirent|poll|pwd|grp|spawn|termios|netdb|signal|syslog|sys/\w+|arpa/\w+|netinet/\w+)\.h",
    re.I)

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
SOURCE_SUFFIXES = {".cpp", ".h", ".cc", ".hpp", ".inc"}


def folder_of(path):
    """The folder of the table that holds PATH (relative to src/), or None."""
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def sources(src):
    return sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def check_layers(src):
    faults = []
    for folder in sorted({p.parent.relative_to(src).as_posix() for p in sources(src)}):
        if folder not in LAYERS:
            faults.append(f"{src / folder}: a folder that the table of layers lacks "
                          "(give it a row in ARCHITECTURE.md and scripts/lib/check_architecture.py)")
    for path in sources(src):
        rel = path.relative_to(src).as_posix()
        own = folder_of(rel)
        if own is None:
            continue
        allowed = LAYERS[own]
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            included = match.group(2)
            if included.split("/")[0] not in TOP_FOLDERS:
                continue  # not ours: the standard library, the system, a library
            target = folder_of(included)
            if target != own and allowed != EVERYTHING and target not in allowed:
                may = ", ".join(sorted(allowed)) or "nothing of ours"
                faults.append(f"{path}:{line_of(text, match.start())}: {own}/ includes "
                              f"{included}, but {own}/ may include only: {may}")
    return faults


def code_only(text):
    """TEXT with its comments and string and character literals blanked out
    (newlines kept, so that line numbers hold)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            delim_end = text.find("(", i + 2)
            closing = ")" + text[i + 2:delim_end] + '"'
            end = text.find(closing, delim_end)
            end = n if end < 0 else end + len(closing)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def check_macros(src):
    faults = []
    for path in sources(src):
        rel = path.relative_to(src).as_posix()
        if any(rel.startswith(f + "/") for f in SYSTEM_FOLDERS):
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            if match.group(1) == "<" and SYSTEM_HEADER.fullmatch(match.group(2)):
                faults.append(f"{path}:{line_of(text, match.start())}: includes the system header "
                              f"<{match.group(2)}>, which only src/platform/ and "
                              "src/client/backend/ may")
        code = code_only(text)
        for match in IDENTIFIER.finditer(code):
            if match.group(0) in SYSTEM_MACROS:
                faults.append(f"{path}:{line_of(code, match.start())}: names {match.group(0)}: "
                              "only src/platform/ and src/client/backend/ choose between "
                              "systems; ask platform:: for the answer")
    return faults


def main(argv):
    if len(argv) != 3 or argv[1] not in ("layers", "macros"):
        print("usage: check_architecture.py layers|macros SRC_DIR", file=sys.stderr)
        return 2
    src = pathlib.Path(argv[2])
    if not src.is_dir():
        print(f"check_architecture.py: {src} is not a directory", file=sys.stderr)
        return 2
    faults = check_layers(src) if argv[1] == "layers" else check_macros(src)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

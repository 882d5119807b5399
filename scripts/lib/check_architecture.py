#!/usr/bin/env python3
"""The layer rules of ARCHITECTURE.md, checked over the sources in src/.

The rules are read from ARCHITECTURE.md itself, its only home: the table of
layers (folder | owns | may include) and the table of the headers each folder
may include beyond the C++ standard library.

  layers  Each folder of src/ includes only its own headers and those of the
          folders its row of the table of layers allows. An include is
          resolved as the compiler resolves it: beside the including file
          first ("../app/common.h" is app/common.h), then from src/. A folder
          that the table lacks fails too, so that a new folder gets its row.
  macros  The choice between systems and the system's own headers stay in
          src/platform/ and src/client/backend/: elsewhere no source names a
          system's predefined macro (_WIN32, __linux__, __APPLE__, ...) in
          its code, comments and string literals aside; none branches at run
          time on the system's name (platform::kRuntimeOS, or a literal
          "windows", "linux" or "darwin", on one side of == or !=); and none
          includes a header that is not ours other than the C++ standard
          library's and those its row of the table of headers allows.
          Everything else asks platform:: for the per-system answer.
  names   No function or method of src/ is named in lowerCamelCase (a lower-
          case first letter, an upper-case one later) unless the table of
          kept names in ARCHITECTURE.md lists it, with its reason; and each
          name that table lists is still used in src/.

Prints one line per fault, FILE:LINE: text, and exits 1 when there is one.

Usage: check_architecture.py layers|macros|names SRC_DIR [ARCHITECTURE.md]
       (default: ARCHITECTURE.md beside SRC_DIR)
"""

import os
import pathlib
import re
import sys

# "*" is every folder of ours, or every header.
EVERYTHING = "*"

# The folders where code may choose between systems and call them.
SYSTEM_FOLDERS = ("platform", "client/backend")

# Macros that a compiler predefines for one system or one compiler.
SYSTEM_MACROS = {
    "_WIN32", "_WIN64", "WIN32", "_WINDOWS", "__CYGWIN__", "__MINGW32__", "__MINGW64__",
    "_MSC_VER", "__linux__", "__linux", "__gnu_linux__", "__unix__", "__unix", "__APPLE__",
    "__MACH__", "__FreeBSD__", "__NetBSD__", "__OpenBSD__", "__ANDROID__", "_POSIX_VERSION",
}

# The headers of the C++ standard library (C++23), the C library's among them
# in their <cname> form. Every folder may include them; any other header in
# angle brackets is a system's or a library's.
STANDARD_HEADERS = frozenset("""
    algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv
    chrono cinttypes climits clocale cmath codecvt compare complex concepts condition_variable
    coroutine csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar
    cwctype deque exception execution expected filesystem flat_map flat_set format forward_list
    fstream functional future generator initializer_list iomanip ios iosfwd iostream istream
    iterator latch limits list locale map mdspan memory memory_resource mutex new numbers numeric
    optional ostream print queue random ranges ratio regex scoped_allocator semaphore set
    shared_mutex source_location span spanstream sstream stack stacktrace stdexcept stdfloat
    stop_token streambuf string string_view strstream syncstream system_error thread tuple
    type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
    version
""".split())

# A run-time branch on the system's name: a comparison with the name constant
# or with a system's name written out.
SYSTEM_NAME_LITERAL = re.compile(r'"(?:windows|linux|darwin)"', re.I)
SYSTEM_NAME = rf"(?:\b(?:\w+::)*kRuntimeOS\b\)*|{SYSTEM_NAME_LITERAL.pattern})"
RUNTIME_BRANCH = re.compile(rf"{SYSTEM_NAME}\s*(?:==|!=)|(?:==|!=)\s*\(*\s*{SYSTEM_NAME}", re.I)

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
SOURCE_SUFFIXES = {".cpp", ".h", ".cc", ".hpp", ".inc"}

TABLE_ROW = re.compile(r"^\|\s*`src/([\w/]+?)/?`\s*\|(.*)\|\s*$")
TICKED = re.compile(r"`([^`]+)`")


class Rules:
    """The tables of ARCHITECTURE.md: LAYERS maps a folder (relative to src/)
    to the folders of ours it may include besides itself, HEADERS a folder to
    the headers beyond the C++ standard library it may include (a folder
    without a row: none), EVERYTHING standing for all; KEPT holds the kept
    names, each with the line that keeps it. FAULTS are the problems of the
    tables themselves."""

    def __init__(self, path):
        self.path = path
        self.layers, self.headers, self.kept, self.faults = {}, {}, set(), []
        try:
            self.read(path.read_text(encoding="utf-8"))
        except OSError as e:
            self.faults.append(f"{path}: cannot be read ({e.strerror})")
        self.top_folders = {folder.split("/")[0] for folder in self.layers}
        if not self.layers:
            self.faults.append(f"{path}: has no table of layers (| folder | owns | may include |)")
        for folder, allowed in self.layers.items():
            for other in sorted(allowed if allowed != EVERYTHING else ()):
                if other not in self.layers:
                    self.faults.append(f"{path}: the row of src/{folder}/ allows {other}, a folder "
                                       "that the table of layers lacks")
        for folder in self.headers:
            if folder not in self.layers:
                self.faults.append(f"{path}: the table of headers has a row for src/{folder}/, a "
                                   "folder that the table of layers lacks")

    def read(self, text):
        table = None
        for number, line in enumerate(text.splitlines(), 1):
            if not line.startswith("|"):
                table = None
            elif re.match(r"^\|\s*folder\s*\|", line):
                table = "layers" if "may include" in line else "headers" if "header" in line else None
            elif re.match(r"^\|\s*kept names?\s*\|", line):
                table = "names"
            elif table == "names" and not line.startswith("|-"):
                self.kept.update((name, number) for name in TICKED.findall(line.split("|")[1]))
            elif table and (row := TABLE_ROW.match(line)):
                self.read_row(table, row.group(1), row.group(2).split("|")[-1], number)

    def read_row(self, table, folder, cell, number):
        words = TICKED.findall(cell)
        if table == "layers":
            if "everything" in cell and not words:
                self.layers[folder] = EVERYTHING
            else:
                self.layers[folder] = set(words)
        elif "the system's" in cell:
            self.headers[folder] = EVERYTHING
        elif all(w.startswith("<") and w.endswith(">") for w in words):
            self.headers[folder] = {w[1:-1] for w in words}
        else:
            self.faults.append(f"{self.path}:{number}: headers are written `<name>`")

    def folder_of(self, path):
        """The folder of the table that holds PATH (relative to src/), or None."""
        best = None
        for folder in self.layers:
            if path == folder or path.startswith(folder + "/"):
                if best is None or len(folder) > len(best):
                    best = folder
        return best


def sources(src):
    return sorted(p for p in src.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def resolve(src, rules, path, bracket, included):
    """Where #include BRACKET INCLUDED in PATH leads: (path relative to src/,
    None) for a file of ours, (None, INCLUDED) for a header from outside, or
    (None, None) for a path that climbs out of src/."""
    if bracket == '"':
        beside = os.path.normpath(os.path.join(path.parent, included))
        if included.startswith(("./", "../")) or os.path.isfile(beside):
            rel = os.path.relpath(beside, src).replace(os.sep, "/")
            return (None, None) if rel.startswith("../") else (rel, None)
    top = included.split("/")[0]
    if (src / included).is_file() or top in rules.top_folders or (src / top).is_dir():
        return os.path.normpath(included).replace(os.sep, "/"), None
    return None, included


def check_layers(src, rules):
    faults = []
    for folder in sorted({p.parent.relative_to(src).as_posix() for p in sources(src)}):
        if folder not in rules.layers:
            faults.append(f"{src / folder}: a folder that the table of layers lacks "
                          f"(give it a row in {rules.path})")
    for path in sources(src):
        own = rules.folder_of(path.relative_to(src).as_posix())
        if own is None:
            continue
        allowed = rules.layers[own]
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            ours, outside = resolve(src, rules, path, match.group(1), match.group(2))
            where = f"{path}:{line_of(text, match.start())}"
            if ours is None and outside is None:
                faults.append(f"{where}: includes {match.group(2)}, which is outside src/")
                continue
            target = rules.folder_of(ours) if ours else None
            if ours and target != own and allowed != EVERYTHING and target not in allowed:
                may = ", ".join(sorted(allowed)) or "nothing of ours"
                faults.append(f"{where}: {own}/ includes {ours}, but {own}/ may include "
                              f"only: {may}")
    return faults


def code_only(text, keep=None):
    """TEXT with its comments and its string and character literals blanked
    out (newlines kept, so that line numbers hold); a literal for which KEEP
    holds stays."""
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
            out.append(text[i:j + 1] if keep and keep(text[i:j + 1]) else c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def header_faults(src, path, text, rules, own):
    allowed = rules.headers.get(own, set())
    if allowed == EVERYTHING:
        return []
    faults = []
    for match in INCLUDE.finditer(text):
        ours, outside = resolve(src, rules, path, match.group(1), match.group(2))
        if ours or outside is None or outside in STANDARD_HEADERS or outside in allowed:
            continue
        beyond = ", ".join(f"<{h}>" for h in sorted(allowed)) or "none"
        faults.append(f"{path}:{line_of(text, match.start())}: includes <{outside}>, which is "
                      f"not of the C++ standard library; beyond it {own}/ may include: {beyond} "
                      "(system headers: only src/platform/ and src/client/backend/)")
    return faults


def check_macros(src, rules):
    faults = []
    for path in sources(src):
        rel = path.relative_to(src).as_posix()
        if any(rel.startswith(f + "/") for f in SYSTEM_FOLDERS):
            continue
        text = path.read_text(encoding="utf-8")
        faults += header_faults(src, path, text, rules, rules.folder_of(rel))
        code = code_only(text)
        for match in IDENTIFIER.finditer(code):
            if match.group(0) in SYSTEM_MACROS:
                faults.append(f"{path}:{line_of(code, match.start())}: names {match.group(0)}: "
                              "only src/platform/ and src/client/backend/ choose between "
                              "systems; ask platform:: for the answer")
        with_strings = code_only(text, keep=SYSTEM_NAME_LITERAL.fullmatch)
        for match in RUNTIME_BRANCH.finditer(with_strings):
            faults.append(f"{path}:{line_of(with_strings, match.start())}: branches on the "
                          "system's name: only src/platform/ and src/client/backend/ choose "
                          "between systems; ask platform:: for the answer")
    return faults


# A name in lowerCamelCase followed by "(", where it may be declared: after a
# type (a word, or the end of a template, pointer or reference) and maybe a
# class name.
LOWER_CAMEL_DECLARATION = re.compile(
    r"(?P<before>[\w>*&])[ \t]+(?:\w+::)*(?P<name>[a-z][a-z0-9]*[A-Z]\w*)\s*\(")
# Words that may stand before a call in a statement.
NOT_TYPES = {"return", "else", "case", "co_return", "co_await", "co_yield", "throw", "new",
             "delete", "and", "or", "not", "sizeof", "decltype", "typeid"}
# One parameter of a declaration: a type and a name, maybe a default.
PARAMETER = re.compile(r"^(?:[\w:]+(?:<.*>)?[\s*&]*)+\s*[\s*&](?:\w+)(?:\[\w*\])?(?:\s*=.*)?$",
                       re.S)
# What follows the parameters of a declaration or a definition.
AFTER_PARAMETERS = re.compile(r"\s*(?:[{;:=]|->|const\b|override\b|final\b|noexcept\b|&)")


def closing_paren(code, start):
    """The offset of the ")" that closes the "(" at START, or -1."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] in "([{":
            depth += 1
        elif code[i] in ")]}":
            depth -= 1
            if depth == 0:
                return i
    return -1


def top_level_split(text):
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c in "(<[{"
        depth -= c in ")>]}"
        if c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    return parts + [text[start:]]


def declares_function(code, match):
    """Whether MATCH (of LOWER_CAMEL_DECLARATION) declares or defines a
    function: the word before it is a type and what follows reads as
    parameters, not as the arguments of a call or an initializer."""
    before = code[:match.start("before") + 1].rstrip()
    word = re.search(r"(\w+)$", before)
    if word and word.group(1) in NOT_TYPES:
        return False
    if before.endswith(("*", "&")) and not re.search(r"[\w>][\s*&]*$", before):
        return False
    open_at = match.end() - 1
    close_at = closing_paren(code, open_at)
    if close_at < 0 or not AFTER_PARAMETERS.match(code, close_at + 1):
        return False
    inside = code[open_at + 1:close_at].strip()
    if inside in ("", "void"):
        return True
    return all(PARAMETER.match(part.strip()) for part in top_level_split(inside))


def check_names(src, rules):
    kept = {name for name, _ in rules.kept}
    faults = []
    used = set()
    for path in sources(src):
        code = code_only(path.read_text(encoding="utf-8"))
        used.update(IDENTIFIER.findall(code))
        for match in LOWER_CAMEL_DECLARATION.finditer(code):
            name = match.group("name")
            if name not in kept and declares_function(code, match):
                faults.append(f"{path}:{line_of(code, match.start('name'))}: the function {name} "
                              "is in lowerCamelCase: name it in UpperCamel (house style), or "
                              f"add it to the table of kept names in {rules.path} with its "
                              "reason")
    for name, number in sorted(rules.kept):
        if name not in used:
            faults.append(f"{rules.path}:{number}: keeps the name {name}, which src/ no longer "
                          "uses")
    return faults


CHECKS = {"layers": check_layers, "macros": check_macros, "names": check_names}


def main(argv):
    if len(argv) not in (3, 4) or argv[1] not in CHECKS:
        print("usage: check_architecture.py layers|macros|names SRC_DIR [ARCHITECTURE.md]",
              file=sys.stderr)
        return 2
    src = pathlib.Path(argv[2])
    if not src.is_dir():
        print(f"check_architecture.py: {src} is not a directory", file=sys.stderr)
        return 2
    rules = Rules(pathlib.Path(argv[3]) if len(argv) == 4 else src.parent / "ARCHITECTURE.md")
    faults = rules.faults or CHECKS[argv[1]](src, rules)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

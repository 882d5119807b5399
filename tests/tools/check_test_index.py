#!/usr/bin/env python3
"""tests/README.md, the index from sources to their tests, stays true: every
file it names under tests/, src/, scripts/ or fuzz/ exists, and every source
file in src/ (but the programs' main.cpp) is named by a row, by its own name
or by a pattern such as `fs_*.cpp` under its folder's heading, or else by a
row "each `X.cpp` | `base/X_test.cpp`" whose test, with X the source's
name, exists.

Usage: check_test_index.py SOURCE_DIR
"""

import fnmatch
import os
import re
import sys


def main(root):
    text = open(os.path.join(root, "tests", "README.md"), encoding="utf-8").read()
    faults = []
    covered = {}  # folder under src/ -> names and patterns of its section
    each = {}  # folder under src/ -> the tests of its `X.cpp` row, X in them
    section = None
    for line in text.splitlines():
        heading = re.match(r"^## (src/\S+)", line)
        if heading:
            section = heading.group(1)
            covered.setdefault(section, [])
            continue
        if line.startswith("## "):
            section = None
        names = re.findall(r"`([^`\s]+)`", line)
        if section and "X.cpp" in names:
            each.setdefault(section, []).extend(n for n in names if n != "X.cpp" and "X" in n)
        for name in names:
            # A path of its own: tests/X, scripts/X, fuzz/X, or a test-area path.
            if re.match(r"^(scripts|fuzz)/", name) or re.match(r"^[a-z0-9_]+/[\w./-]+\.\w+$", name):
                base = name if re.match(r"^(scripts|fuzz|docs)/", name) else "tests/" + name
                if "*" not in name and "X" not in name and not os.path.exists(os.path.join(root, base)):
                    faults.append(f"names {name}, which does not exist")
            if section and not name.startswith(("tests/", "scripts/")):
                covered[section].append(name)
    for dirpath, _, files in os.walk(os.path.join(root, "src")):
        folder = os.path.relpath(dirpath, root).replace(os.sep, "/")
        for f in sorted(files):
            if not f.endswith(".cpp") or f == "main.cpp":
                continue
            rel = f if folder in covered else None
            patterns = covered.get(folder, [])
            # backend/X.cpp rows sit in their parent folder's section.
            if folder.endswith("/backend"):
                patterns = covered.get(folder[: -len("/backend")], [])
                rel = "backend/" + f
            if rel is None and not folder.endswith("/backend"):
                faults.append(f"has no section for {folder}/")
                break
            if any(p == rel or fnmatch.fnmatch(rel, p) for p in patterns if p != "X.cpp"):
                continue
            stem = f[: -len(".cpp")]
            tests = [t.replace("X", stem) for t in each.get(folder, [])]
            if not any(os.path.isfile(os.path.join(root, "tests", t)) for t in tests):
                wanted = " or ".join(f"tests/{t}" for t in tests)
                faults.append(f"names no tests for {folder}/{f}" +
                              (f" (and there is no {wanted})" if wanted else ""))
    for fault in faults:
        print(f"tests/README.md {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

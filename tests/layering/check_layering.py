#!/usr/bin/env python3
"""The layering of the sources, checked from the #include lines and from
the symbols of the lookup program.

    check_layering.py driver-includes SRC   only src/driver includes driver/ headers
    check_layering.py includes SRC          every include points downwards
    check_layering.py find-symbols MORVFIND morvfind holds no index writer,
                                            member table or console code

The folders, each with what it may include besides itself:

    dos/base         nothing
    dos/fileutil     dos/base
    dos/console      dos/base
    archive          dos
    catalogue/btree  dos, archive
    catalogue        dos, archive, catalogue/btree
    collect          dos, archive, catalogue
    driver           dos, archive, catalogue, collect
    find             dos/base, dos/fileutil, archive, catalogue (the read side)

An include is a quoted path, found beside the including file or from src/
as the compiler finds it; <...> includes are the system's, and a header
outside src/ (the fuzz harness a test uses) is no layer. Prints one line per violation and exits 1 when
there is any."""
import os
import re
import subprocess
import sys

FOLDERS = ["dos/base", "dos/fileutil", "dos/console", "archive", "catalogue/btree",
           "catalogue", "collect", "driver", "find"]
DOS = ["dos/base", "dos/fileutil", "dos/console"]
MAY_USE = {
    "dos/base": [],
    "dos/fileutil": ["dos/base"],
    "dos/console": ["dos/base"],
    "archive": DOS,
    "catalogue/btree": DOS + ["archive"],
    "catalogue": DOS + ["archive", "catalogue/btree"],
    "collect": DOS + ["archive", "catalogue/btree", "catalogue"],
    "driver": DOS + ["archive", "catalogue/btree", "catalogue", "collect"],
    "find": ["dos/base", "dos/fileutil", "archive", "catalogue/btree", "catalogue"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Names that must not be linked into morvfind: the member table and the
# index writer (the build side), and the console.
FORBIDDEN_SYMBOLS = ["IndexMemberTable", "BtreeInsert", "BtreeDelete",
                     "PrintAt", "DrawBox", "InitConsole", "ShutdownConsole"]


def folder_of(rel):
    """The folder (of FOLDERS) a path relative to src/ lies in, the longest
    match; None outside them."""
    best = None
    for f in FOLDERS:
        if rel == f or rel.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def includes(src):
    """(file relative to src/, line number, included path relative to src/)
    of every quoted include of every source file, in path order."""
    out = []
    for d, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(d, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    # As the compiler looks: beside the including file
                    # first, then from src/.
                    target = m.group(1)
                    beside = os.path.normpath(os.path.join(os.path.dirname(rel), target))
                    if os.path.exists(os.path.join(src, beside)):
                        target = beside
                    target = os.path.normpath(target).replace(os.sep, "/")
                    if target.startswith("../"):
                        continue  # outside src/ (the fuzz harness of a test)
                    out.append((rel, number, target))
    return sorted(out)


def driver_includes(src):
    return ["%s:%d: includes %s (only src/driver may)" % (rel, n, t)
            for rel, n, t in includes(src)
            if t.startswith("driver/") and folder_of(rel) != "driver"]


def upward_includes(src):
    bad = []
    for rel, n, t in includes(src):
        mine, theirs = folder_of(rel), folder_of(t)
        if mine is None:
            bad.append("%s:%d: file outside the known folders" % (rel, n))
        elif theirs is None:
            bad.append("%s:%d: includes %s, outside the known folders" % (rel, n, t))
        elif theirs != mine and theirs not in MAY_USE[mine]:
            bad.append("%s:%d: includes %s: %s may not use %s" % (rel, n, t, mine, theirs))
    return bad


def find_symbols(program):
    text = subprocess.run(["nm", "-C", program], capture_output=True, check=True,
                          text=True, errors="replace").stdout
    bad = []
    for name in FORBIDDEN_SYMBOLS:
        # The function itself (free or a member), not a longer name that
        # starts with it (PrintAtIn).
        pattern = re.compile(r"(?:^|[\s:])%s\(" % re.escape(name))
        for line in text.splitlines():
            parts = line.split(None, 2)
            symbol = parts[-1] if parts else ""
            if pattern.search(symbol):
                bad.append("%s: links %s" % (os.path.basename(program), symbol))
    return bad


def main(argv):
    checks = {"driver-includes": driver_includes, "includes": upward_includes,
              "find-symbols": find_symbols}
    if len(argv) != 3 or argv[1] not in checks or not os.path.exists(argv[2]):
        sys.exit(__doc__)
    bad = checks[argv[1]](argv[2])
    for line in bad:
        print(line)
    print("%s: %d violation(s)" % (argv[1], len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

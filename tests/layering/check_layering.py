#!/usr/bin/env python3
"""The layering of the sources, checked from the #include lines and from
the symbols of the lookup program.

    check_layering.py driver-includes SRC   only src/driver includes driver/ headers
    check_layering.py includes SRC          every include points downwards
    check_layering.py find-symbols MORVFIND morvfind holds no index writer,
                                            member table or console code
    check_layering.py host-calls SRC        no host call (open, stat, getenv,
                                            mkdtemp, ...) outside src/dos

The folders, each with what it may include besides itself:

    dos/base         nothing
    dos/fileutil     dos/base
    dos/console      dos/base
    archive          dos (with its format folders: zip, arj, lzh, rar, ...)
    archive/intake   dos, archive
    catalogue/btree  dos, archive
    catalogue        dos, archive, catalogue/btree
    collect          dos, archive, catalogue
    driver           dos, archive, catalogue, collect
    find             dos/base, dos/fileutil, archive, catalogue (the read side)

An include is a quoted path, found beside the including file or from src/
as the compiler finds it; <...> includes are the system's, and a header
outside src/ (the fuzz harness a test uses) is no layer.

Host calls: a call of the C library's file, directory, process or
environment functions in a source file outside src/dos (tests and their
helpers, *_test.cpp and test_*.h, left out): everything above src/dos meets
the host through src/dos/fileutil and its syscall table, without exception:
every such call is a violation.

Prints one line per violation and exits 1 when there is any."""
import os
import re
import subprocess
import sys

FOLDERS = ["dos/base", "dos/fileutil", "dos/console", "archive", "archive/intake",
           "catalogue/btree", "catalogue", "collect", "driver", "find"]
DOS = ["dos/base", "dos/fileutil", "dos/console"]
MAY_USE = {
    "dos/base": [],
    "dos/fileutil": ["dos/base"],
    "dos/console": ["dos/base"],
    "archive": DOS,
    "archive/intake": DOS + ["archive"],
    "catalogue/btree": DOS + ["archive", "archive/intake"],
    "catalogue": DOS + ["archive", "archive/intake", "catalogue/btree"],
    "collect": DOS + ["archive", "archive/intake", "catalogue/btree", "catalogue"],
    "driver": DOS + ["archive", "archive/intake", "catalogue/btree", "catalogue", "collect"],
    "find": ["dos/base", "dos/fileutil", "archive", "archive/intake", "catalogue/btree",
             "catalogue"],
}
# The C library's calls on the host (files, directories, processes, the
# environment, the terminal): only src/dos makes them.
HOST_CALLS = ["open", "openat", "creat", "close", "read", "write", "pread", "pwrite", "lseek",
              "stat", "lstat", "fstat", "fstatat", "access", "unlink", "unlinkat", "remove",
              "rename", "mkdir", "rmdir", "mkdtemp", "mkstemp", "tmpfile", "opendir",
              "fdopendir", "readdir", "closedir", "chdir", "getcwd", "realpath", "readlink",
              "chmod", "truncate", "ftruncate", "fsync", "fdatasync", "flock", "fcntl", "dup",
              "statvfs", "fopen", "popen", "system", "fork", "execv", "execvp", "posix_spawn",
              "waitpid", "kill", "getenv", "secure_getenv", "setenv", "isatty", "ioctl",
              "tcgetattr", "tcsetattr", "mmap", "munmap"]
# A call qualified with "::" or "std::" is the C library's; an unqualified
# one is taken as such in a file that includes a header declaring them (a
# lambda or member named read or open elsewhere is not).
HOST_CALL = re.compile(r"(?<![\w.>:])(::|std::)?(%s)\s*\(" % "|".join(HOST_CALLS))
HOST_HEADERS = re.compile(r'^\s*#\s*include\s*<(unistd\.h|fcntl\.h|sys/[a-z]+\.h|dirent\.h|'
                          r'stdlib\.h|cstdlib|stdio\.h|cstdio|spawn\.h|termios\.h)>')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# Names that must not be linked into morvfind: the member table and the
# index writer (the build side), and the console.
FORBIDDEN_SYMBOLS = ["IndexMemberTable", "BtreeInsert", "BtreeDelete",
                     "PrintAt", "DrawBox", "InitConsole", "ShutdownConsole"]
# morvfind --repair rebuilds a lost or damaged index from the records and
# paths (catalogue/index_rebuild.h, the catalogue's write side): the one
# action of the lookup program that writes, and so the one index writer it
# links. BtreeInsert is allowed there because of it alone: the rebuild is
# the only code of morvfind that calls it (checked on the sources below).
# BtreeDelete comes with it (one object file of the index writer) and no
# code of morvfind may call it; the indexer and the console stay out.
REBUILD = "src/catalogue/index_rebuild.cpp"
REBUILD_SYMBOLS = {"BtreeInsert": REBUILD, "BtreeDelete": None}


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
        if name in REBUILD_SYMBOLS:
            bad += callers_beyond(name, REBUILD_SYMBOLS[name])
            continue
        # The function itself (free or a member), not a longer name that
        # starts with it (PrintAtIn).
        pattern = re.compile(r"(?:^|[\s:])%s\(" % re.escape(name))
        for line in text.splitlines():
            parts = line.split(None, 2)
            symbol = parts[-1] if parts else ""
            if pattern.search(symbol):
                bad.append("%s: links %s" % (os.path.basename(program), symbol))
    return bad


def callers_beyond(name, allowed):
    """The source files of morvfind (src/find, the catalogue's read side and
    the rebuild) that call name, other than allowed (None: none may)."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
    read_side = ["find", "catalogue/record.cpp", "catalogue/location.cpp",
                 "catalogue/lookup.cpp", "catalogue/check.cpp", "catalogue/stored_path.cpp",
                 "catalogue/record_scan.cpp", "catalogue/record_details.cpp",
                 "catalogue/journal.cpp", REBUILD[len("src/"):]]
    bad = []
    for part in read_side:
        path = os.path.join(src, part)
        files = [os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs] \
            if os.path.isdir(path) else [path]
        for f in files:
            rel = os.path.relpath(f, os.path.join(src, "..")).replace(os.sep, "/")
            if not f.endswith(".cpp") or is_test_source(os.path.basename(f)) or rel == allowed:
                continue
            with open(f, encoding="utf-8", errors="replace") as h:
                if re.search(r"\b%s\(" % re.escape(name), h.read()):
                    bad.append("%s: calls %s (%s)" % (
                        rel, name, "only %s may, for --repair" % allowed if allowed
                        else "morvfind deletes no key"))
    return bad


def is_test_source(name):
    return name.endswith("_test.cpp") or name.startswith("test_")


def code_of(line, in_comment):
    """The line without comments and string or character literals; and
    whether a block comment is still open after it."""
    out, i = [], 0
    while i < len(line):
        if in_comment:
            end = line.find("*/", i)
            if end < 0:
                return "".join(out), True
            i, in_comment = end + 2, False
        elif line.startswith("//", i):
            break
        elif line.startswith("/*", i):
            in_comment, i = True, i + 2
        elif line[i] in "\"'":
            quote, i = line[i], i + 1
            while i < len(line) and line[i] != quote:
                i += 2 if line[i] == "\\" else 1
            i += 1
            out.append('""')
        else:
            out.append(line[i])
            i += 1
    return "".join(out), in_comment


def host_call_sites(src):
    """(file relative to src/, line number, call) of every host call
    outside src/dos, tests left out."""
    sites = []
    for d, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")) or is_test_source(name):
                continue
            path = os.path.join(d, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if rel.startswith("dos/"):
                continue
            in_comment = False
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            declared = any(HOST_HEADERS.match(l) for l in lines)
            for number, line in enumerate(lines, 1):
                code, in_comment = code_of(line, in_comment)
                if code.lstrip().startswith("#"):
                    continue
                for m in HOST_CALL.finditer(code):
                    if m.group(1) or declared:
                        sites.append((rel, number, m.group(2)))
    return sites


def host_calls(src):
    sites = host_call_sites(src)
    return ["%s:%d: calls %s() on the host (only src/dos may; use src/dos/fileutil)" % s
            for s in sites]


def host_calls_selftest(src):
    """The host-call check on a tree of its own making: a call in src/dos,
    a lambda named read, a call in a comment and a test are passed over;
    an unlink above src/dos and a std::getenv are found. Returns the
    violations of the check that differ from those expected (src: where
    the tree is made, a temporary directory)."""
    import tempfile
    top = tempfile.mkdtemp(dir=src if os.path.isdir(src) else None)
    files = {
        "dos/fileutil/io.cpp": "#include <unistd.h>\nint A() { return ::open(\"x\", 0); }\n",
        "archive/walk.cpp": "int B() { auto read = [] { return 1; }; return read(); }\n"
                            "// unlink(\"never\") in a comment\n",
        "find/bad.cpp": "#include <unistd.h>\nint C() { return unlink(\"x\"); }\n",
        "driver/env.cpp": "const char* D() { return std::getenv(\"X\"); }\n",
        "collect/x_test.cpp": "#include <unistd.h>\nint E() { return unlink(\"x\"); }\n",
    }
    try:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(top, rel)), exist_ok=True)
            with open(os.path.join(top, rel), "w") as f:
                f.write(text)
        found = sorted((rel, call) for rel, _, call in host_call_sites(top))
        reported = len(host_calls(top))
    finally:
        import shutil
        shutil.rmtree(top, ignore_errors=True)
    want = [("driver/env.cpp", "getenv"), ("find/bad.cpp", "unlink")]
    if found != want:
        return ["host-calls finds %s, not %s" % (found, want)]
    return [] if reported == len(want) else ["host-calls reports %d, not %d" % (reported, len(want))]


def main(argv):
    checks = {"driver-includes": driver_includes, "includes": upward_includes,
              "find-symbols": find_symbols, "host-calls": host_calls,
              "host-calls-selftest": host_calls_selftest}
    if len(argv) != 3 or argv[1] not in checks or not os.path.exists(argv[2]):
        sys.exit(__doc__)
    bad = checks[argv[1]](argv[2])
    for line in bad:
        print(line)
    print("%s: %d violation(s)" % (argv[1], len(bad)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

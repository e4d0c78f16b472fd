"""The whole run over a collection of mixed formats, against the same run
over ZIPs only, and against the Python peer, in one run (interleaved
rounds, medians of BENCH_REPEAT, default 5).

Two collections of the same members (the same bytes, names and dates,
BENCH_ARCHIVES archives a format, default 150, of 20 to 200 members):
  mixed  each archive made by Debian's own archiver of its format: ZIP
         (Python's zipfile), ARJ (arj), LZH (lha), 7z (7zz), .TGZ (tar
         and gzip) and, a member each, .GZ (gzip), plus BENCH_PLAIN
         (default 500) plain files of 1 KB to 1 MB;
  zip    every archive a ZIP of the same members, the same plain files.
Sides, each over both collections:
  morvdbb  the build run as users run it, MORV.DB included;
  python   zipfile for ZIPs, tarfile for .TGZ, gzip for .GZ, zlib.crc32
           of the whole file for every other file (it has no reader of
           ARJ, LZH or 7z), rows into sqlite3 with an index on the CRC.
The figure the run is held to: morvdbb's time a row on the mixed
collection at most its time a row on the ZIP one. The plain files alone
(morvdbb against zlib.crc32) show what looking at every plain file's
first bytes for a signature costs a run.

Usage: bench/mixed_bench.py BUILD_DIR (a Release build with morvdbb)."""
import gzip
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

import bench_common

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
root = os.path.join(build, "bench-mixed")
repeat = int(os.environ.get("BENCH_REPEAT", "5"))
ARCHIVES = int(os.environ.get("BENCH_ARCHIVES", "150"))
PLAIN = int(os.environ.get("BENCH_PLAIN", "500"))
FORMATS = ("ZIP", "ARJ", "LZH", "7Z", "TGZ")
FOLDERS = ("DOCS", "SRC", "DATA")
SEED = 11


def member_set(rnd):
    """(name, bytes) of one archive's members: half text, half random."""
    out = []
    for m in range(rnd.randrange(20, 201)):
        size = int(rnd.uniform(30, 6000))
        if rnd.random() < 0.5:
            data = rnd.randbytes(size)
        else:
            data = " ".join("w%d" % rnd.randrange(3000) for _ in range(size // 5 + 1))[:size].encode()
        folder = rnd.choice(FOLDERS) + "/" if rnd.random() < 0.5 else ""
        out.append(("%sF%04d.%s" % (folder, m, rnd.choice(("TXT", "DAT"))), data))
    return out


def write_tree(where, members):
    for name, data in members:
        path = os.path.join(where, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (820_000_000, 820_000_000))


def write_zip(target, members):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (1995, 12, 27, 12, 0, 0)), data)


def write_native(target, fmt, members, work):
    """The archive of format fmt made by its own archiver."""
    if fmt == "ZIP":
        write_zip(target, members)
        return
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    write_tree(tree, members)
    names = [n for n, _ in members]
    commands = {
        "ARJ": ["arj", "a", "-y", "-i", target] + names,
        "LZH": ["lha", "aq", target] + names,
        "7Z": ["7zz", "a", "-bd", "-bso0", target] + names,
        "TGZ": ["tar", "czf", target] + names,
    }
    subprocess.run(commands[fmt], cwd=tree, check=True, stdout=subprocess.DEVNULL)


def generate():
    stamp = os.path.join(root, "generated")
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    mixed, zips = os.path.join(root, "MIXED"), os.path.join(root, "ZIPS")
    os.makedirs(mixed)
    os.makedirs(zips)
    rnd = random.Random(SEED)
    with tempfile.TemporaryDirectory() as work:
        for i in range(ARCHIVES):
            for fmt in FORMATS:
                members = member_set(rnd)
                write_native(os.path.join(mixed, "%s%04d.%s" % (fmt[0], i, fmt)), fmt, members, work)
                write_zip(os.path.join(zips, "%s%04d.ZIP" % (fmt[0], i)), members)
            single = rnd.randbytes(int(rnd.uniform(1000, 60000)))
            with gzip.GzipFile(os.path.join(mixed, "G%04d.GZ" % i), "wb", mtime=820_000_000) as g:
                g.write(single)
            write_zip(os.path.join(zips, "G%04d.ZIP" % i), [("G%04d" % i, single)])
    for i in range(PLAIN):
        data = rnd.randbytes(int(rnd.uniform(1000, 1_000_000)))
        for where in (mixed, zips):
            with open(os.path.join(where, "P%04d.BIN" % i), "wb") as f:
                f.write(data)
    os.makedirs(os.path.join(root, "PLAIN"))
    for i in range(PLAIN):
        shutil.copy2(os.path.join(mixed, "P%04d.BIN" % i), os.path.join(root, "PLAIN"))
    open(stamp, "w").close()


def run_morvdbb(files, tag):
    """A build of files into an empty catalogue; returns a timed callable
    giving (rows, peak KiB)."""
    inst = os.path.join(root, "install-" + tag)
    exe = bench_common.install(inst, os.path.join(build, "morvdbb"), [files])

    def once():
        cat = os.path.join(inst, "CAT")
        for f in os.listdir(cat):
            os.remove(os.path.join(cat, f))
        p = subprocess.Popen([exe], cwd=os.path.join(inst, "work"), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, MORV_TEST_SEED="1"))
        _, status, usage = os.wait4(p.pid, 0)
        if os.waitstatus_to_exitcode(status) not in (0, 1):
            raise RuntimeError("morvdbb failed on " + files)
        return os.path.getsize(os.path.join(cat, "MORV.DAT")) // 38, usage.ru_maxrss
    return once


def python_rows(path, name):
    """The rows the peer gives for one file."""
    upper = name.upper()
    if upper.endswith(".ZIP"):
        with zipfile.ZipFile(path) as z:
            return [(i.CRC, os.path.basename(i.filename)) for i in z.infolist() if i.CRC]
    if upper.endswith(".TGZ"):
        with tarfile.open(path, "r:gz") as t:
            return [(zlib.crc32(t.extractfile(m).read()), os.path.basename(m.name))
                    for m in t.getmembers() if m.isfile()]
    if upper.endswith(".GZ"):
        with gzip.open(path) as g:
            return [(zlib.crc32(g.read()), name[:-3])]
    crc = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            crc = zlib.crc32(chunk, crc)
    return [(crc, name)]


def run_python(files, tag):
    db = os.path.join(root, "peer-%s.db" % tag)

    def rows():
        if os.path.exists(db):
            os.remove(db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE rows (crc INTEGER, name TEXT, archive TEXT)")
        con.execute("CREATE INDEX rows_crc ON rows (crc)")
        n = 0
        for name in sorted(os.listdir(files)):
            path = os.path.join(files, name)
            batch = [(c, m, path) for c, m in python_rows(path, name)]
            con.executemany("INSERT INTO rows VALUES (?, ?, ?)", batch)
            n += len(batch)
        con.commit()
        con.close()
        return n
    return bench_common.in_child(rows)


def main():
    generate()
    sides = {}
    for tag in ("MIXED", "ZIPS", "PLAIN"):
        files = os.path.join(root, tag)
        sides["morvdbb " + tag.lower()] = run_morvdbb(files, tag.lower())
        sides["python " + tag.lower()] = run_python(files, tag.lower())
    timed = bench_common.interleaved(sides, repeat)
    median = {name: t[0] for name, t in timed.items()}
    counts = {name: t[1] for name, t in timed.items()}
    peaks = {name: t[2] for name, t in timed.items()}
    print("%-16s %9s %9s %12s %9s" % ("side", "seconds", "rows", "us a row", "peak MB"))
    for name in sides:
        print("%-16s %9.3f %9d %12.2f %9.1f" % (name, median[name], counts[name],
                                                 1e6 * median[name] / max(counts[name], 1),
                                                 peaks[name] / 1024))
    per_row = {tag: median["morvdbb " + tag] / counts["morvdbb " + tag] for tag in ("mixed", "zips")}
    print("morvdbb a row, mixed over ZIP only: %.2f (at most 1)" % (per_row["mixed"] / per_row["zips"]))
    for tag in ("mixed", "zips", "plain"):
        print("python over morvdbb, %s: %.2f" % (tag, median["python " + tag] / median["morvdbb " + tag]))


if __name__ == "__main__":
    main()

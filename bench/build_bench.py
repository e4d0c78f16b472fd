"""Whole catalogue builds on a generated collection, against two peers that
produce the same listing (CRC, name, date and archive path of every member
and plain file), in one run, medians of BENCH_REPEAT (default 5) runs:

  morvdbb  the build run as users run it, MORV.DB included (commits at
           most every 100 ms, the journal flushed before and the files
           after each);
  morvdbb --durable   the end of every commit flushed too;
  morvdbb every row   each row written at once (MORV_WRITE_EVERY_ROW);
  morvdbb floor       no catalogue writes at all, not even MORV.DB
                      (MORV_BENCH_NO_CATALOGUE_WRITES): what the run costs
                      without its catalogue;
  python   zipfile.ZipFile.infolist() per archive, zlib.crc32 per plain
           file, rows into sqlite3 with an index on the CRC, one transaction;
  shell    `unzip -v` per archive through awk, `rhash --crc32` over the
           plain files, into one listing file.

The collection (BENCH_COLLECTION): "bench" (the default) 2,000 ZIP
archives of 100 members, 20 of 5,000 members and 2,000 plain files,
302,000 rows; "real" a collection shaped like real ones (real_collection.py:
3,000 ZIPs of 5 to 300 members with folder names, archives of 5,000 to
12,000 members, 1,000 plain files of 1 KB to 5 MB, nested ZIPs). Every side
catalogues all of them (the Python peer opens the nested ZIPs too; the
floor writes nothing to count, so its rows are the ones the others write).
The runs are interleaved: each round runs every side once, in turn, so
that the machine's load falls on all of them alike. Each side's peak
resident size is its largest over the rounds.
The two ratios the run is held to: the Python peer's time over morvdbb's
(at least 6), and morvdbb's time over the floor's (at most 1.5).

BENCH_BASELINE names another morvdbb (an earlier build) run as two more
sides, "baseline" and its floor, so that a change is timed against it in
the same rounds.

BENCH_PRIMED=1 times update runs instead: each side's catalogue holds one
record (a file of another directory, catalogued first) before every timed
run, so that the run over the collection is an update run adding every
file as new, as a second run over a grown collection is. BENCH_QUICK=1
leaves out --durable, every row and the shell pipeline.

BENCH_STRACE names the runs whose system calls are counted (strace -c -f,
one untimed run each): "1" (the default) morvdbb and the floor, "all" every
row and --durable too (the every-row trace takes minutes), "0" none."""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import time
import zipfile

import bench_common
import real_collection

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
collection = os.environ.get("BENCH_COLLECTION", "bench")
root = os.path.join(build, "bench-archive" if collection == "bench" else "bench-real")
files = os.path.join(root, "FILES")
repeat = int(os.environ.get("BENCH_REPEAT", "5"))
primed = os.environ.get("BENCH_PRIMED") == "1"
quick = os.environ.get("BENCH_QUICK") == "1"
SMALL, SMALL_MEMBERS, LARGE, LARGE_MEMBERS, PLAIN = 2000, 100, 20, 5000, 2000
ROWS = SMALL * SMALL_MEMBERS + LARGE * LARGE_MEMBERS + PLAIN


def generate():
    stamp = os.path.join(root, "generated")
    if os.path.exists(stamp):
        return
    if collection != "bench":
        shutil.rmtree(root, ignore_errors=True)
        real_collection.generate(files)
        open(stamp, "w").close()
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(files)
    rnd = random.Random(1)
    date = (1995, 5, 3, 12, 0, 0)

    def zip_of(path, n):
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
            for m in range(n):
                info = zipfile.ZipInfo("M%04d.TXT" % m, date)
                z.writestr(info, rnd.randbytes(48))

    for i in range(SMALL):
        zip_of(os.path.join(files, "A%04d.ZIP" % i), SMALL_MEMBERS)
    for i in range(LARGE):
        zip_of(os.path.join(files, "B%04d.ZIP" % i), LARGE_MEMBERS)
    for i in range(PLAIN):
        with open(os.path.join(files, "P%04d.DAT" % i), "wb") as f:
            f.write(rnd.randbytes(4096))
    open(stamp, "w").close()


def interleaved(sides):
    """bench_common.interleaved over this run's repeat rounds."""
    return bench_common.interleaved(sides, repeat)


def waited(cmd, **kwargs):
    """Runs cmd; its exit code and peak resident size (KiB)."""
    p = subprocess.Popen(cmd, **kwargs)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, usage.ru_maxrss


def prime(inst, exe):
    """A catalogue of one record in inst/PRIMED, made by exe from a
    directory of one file that the timed runs do not list."""
    one = os.path.join(inst, "PRIME")
    os.makedirs(one)
    with open(os.path.join(one, "ONE.TXT"), "wb") as f:
        f.write(b"one record before the run\r\n")
    with open(os.path.join(inst, "DIRS.LST"), "w") as f:
        f.write(one + "\r\n")
    subprocess.run([exe], cwd=os.path.join(inst, "work"), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   env=dict(os.environ, MORV_TEST_SEED="1"))
    shutil.copytree(os.path.join(inst, "CAT"), os.path.join(inst, "PRIMED"))
    with open(os.path.join(inst, "DIRS.LST"), "w") as f:
        f.write(files + "\r\n")


def run_morvdbb(args=(), env=None, tag="install", trace=None, program=None):
    """A build of the whole collection into an empty catalogue; trace: a
    file for strace -c -f (system calls counted, not timed); program: the
    morvdbb to run (default: the build's)."""
    inst = os.path.join(root, tag)
    shutil.rmtree(inst, ignore_errors=True)
    for d in ("bin", "CAT", "work"):
        os.makedirs(os.path.join(inst, d))
    exe = os.path.join(inst, "bin", "morvdbb")
    shutil.copy2(program or os.path.join(build, "morvdbb"), exe)
    with open(os.path.join(inst, "DIRS.LST"), "w") as f:
        f.write(files + "\r\n")
    with open(os.path.join(inst, "bin", "MORV.CFG"), "w") as f:
        f.write(os.path.join(inst, "DIRS.LST") + "\r\n" + os.path.join(inst, "CAT") + "\r\n")
    if primed:
        prime(inst, exe)

    def once():
        for f in os.listdir(os.path.join(inst, "CAT")):
            os.remove(os.path.join(inst, "CAT", f))
        if primed:
            for f in os.listdir(os.path.join(inst, "PRIMED")):
                shutil.copy2(os.path.join(inst, "PRIMED", f), os.path.join(inst, "CAT", f))
        cmd = [exe, *args]
        if trace:
            cmd = ["strace", "-c", "-f", "-o", trace] + cmd
        rc, peak = waited(cmd, cwd=os.path.join(inst, "work"), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, MORV_TEST_SEED="1", **(env or {})))
        # 1: the run ended with problems in its log; anything else is a
        # failed run.
        if rc not in (0, 1):
            raise subprocess.CalledProcessError(rc, cmd)
        if (env or {}).get("MORV_BENCH_NO_CATALOGUE_WRITES"):
            # Nothing written to count: the rows a writing run catalogues.
            return 0, peak
        return os.path.getsize(os.path.join(inst, "CAT", "MORV.DAT")) // 38, peak
    once.catdir = os.path.join(inst, "CAT")
    return once


def zip_rows(z, path, batch):
    """The rows of an archive's members, those of nested ZIPs too."""
    for i in z.infolist():
        if not i.CRC:
            continue
        batch.append(("%08X" % i.CRC, i.filename.rsplit("/", 1)[-1],
                      "%02d%02d%02d" % (i.date_time[1], i.date_time[2], i.date_time[0] % 100),
                      path))
        if i.filename.upper().endswith(".ZIP"):
            with zipfile.ZipFile(z.open(i)) as inner:
                zip_rows(inner, path, batch)


def run_python():
    db = os.path.join(root, "peer.sqlite")

    def once():
        if os.path.exists(db):
            os.remove(db)
        con = sqlite3.connect(db)
        con.execute("CREATE TABLE member (crc TEXT, name TEXT, date TEXT, path TEXT)")
        con.execute("CREATE INDEX member_crc ON member (crc)")
        rows = 0
        with con:
            for name in sorted(os.listdir(files)):
                path = os.path.join(files, name)
                if name.upper().endswith(".ZIP"):
                    batch = []
                    with zipfile.ZipFile(path) as z:
                        zip_rows(z, path, batch)
                else:
                    import zlib
                    with open(path, "rb") as f:
                        batch = [("%08X" % zlib.crc32(f.read()), name,
                                  time.strftime("%m%d%y"), path)]
                con.executemany("INSERT INTO member VALUES (?, ?, ?, ?)", batch)
                rows += len(batch)
        con.close()
        return rows
    return bench_common.in_child(once)


SHELL = r'''
cd "$1"
for f in *.ZIP; do
  unzip -v "$f" | awk -v p="$PWD/$f" 'NR > 3 && length($7) == 8 && $7 ~ /^[0-9a-f]+$/ && $7 != "00000000" { print toupper($7), $8, $5, p }'
done > "$2"
rhash --crc32 --printf='%C %f - %p\n' *.DAT >> "$2"
wc -l < "$2"
'''


def run_shell():
    out = os.path.join(root, "peer.lst")

    def once():
        r = subprocess.run(["sh", "-c", SHELL, "sh", files, out], capture_output=True,
                           check=True)
        return int(r.stdout.split()[0]), 0
    return once


def run_walk():
    exe = os.path.join(build, "bench", "archive_walk")

    def once():
        r = subprocess.run([exe, files], capture_output=True, check=True)
        return int(r.stdout), 0
    return once


def run_infolist():
    def once():
        n = 0
        for name in os.listdir(files):
            if name.endswith(".ZIP"):
                with zipfile.ZipFile(os.path.join(files, name)) as z:
                    n += len(z.infolist())
        return n, 0
    return once


def main():
    generate()
    # The archive walk alone, every member of every archive, no catalogue.
    if os.path.exists(os.path.join(build, "bench", "archive_walk")):
        walk = interleaved({"walk": run_walk(), "infolist": run_infolist()})
        (walk_s, walk_n, _), (info_s, info_n, _) = walk["walk"], walk["infolist"]
        print("%-24s %8.3f s  %8d entries %10.0f entries/s" % ("archive walk (reader)", walk_s,
                                                              walk_n, walk_n / walk_s))
        print("%-24s %8.3f s  %8d entries %10.0f entries/s" % ("python infolist only", info_s,
                                                              info_n, info_n / info_s))
        print("archive walk vs infolist: %.2fx" % (info_s / walk_s))
    variants = {"morvdbb": run_morvdbb(),
                "morvdbb floor": run_morvdbb(env={"MORV_BENCH_NO_CATALOGUE_WRITES": "1"},
                                             tag="floor")}
    if not quick:
        variants["morvdbb --durable"] = run_morvdbb(("--durable",), tag="durable")
        variants["morvdbb every row"] = run_morvdbb(env={"MORV_WRITE_EVERY_ROW": "1"},
                                                    tag="every")
    sides = {**variants, "python zipfile+sqlite3": run_python()}
    if os.environ.get("BENCH_BASELINE"):
        sides["baseline"] = run_morvdbb(tag="baseline", program=os.environ["BENCH_BASELINE"])
        sides["baseline floor"] = run_morvdbb(env={"MORV_BENCH_NO_CATALOGUE_WRITES": "1"},
                                              tag="baseline-floor",
                                              program=os.environ["BENCH_BASELINE"])
    if collection == "bench" and quick:
        pass
    elif collection == "bench" and shutil.which("unzip") and shutil.which("rhash"):
        sides["shell unzip -v + rhash"] = run_shell()
    elif collection == "bench":
        print("%-24s skipped (unzip or rhash missing)" % "shell unzip -v + rhash")
    results = interleaved(sides)
    m_rows = results["morvdbb"][1]
    for name, (seconds, rows, peak) in results.items():
        rows = rows or m_rows
        print("%-24s %8.3f s  %8d rows  %10.0f members/s  peak %6.0f MiB"
              % (name, seconds, rows, rows / seconds, peak / 1024))
    m_s = results["morvdbb"][0]
    # The same seed: the committed files equal those of every row at once.
    same = all(open(os.path.join(variants["morvdbb"].catdir, n), "rb").read() ==
               open(os.path.join(variants[v].catdir, n), "rb").read()
               for v in ("morvdbb every row", "morvdbb --durable") if v in variants
               for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH"))
    print("committed files equal those of every row at once and of --durable: %s" % same)
    if collection == "bench":
        print("morvdbb catalogued %d rows (expected %d: every member and plain file)"
              % (m_rows, ROWS))
    for name, (s, _, _) in results.items():
        if name not in ("morvdbb", "morvdbb floor", "python zipfile+sqlite3", "baseline",
                        "baseline floor"):
            print("%-24s %.2fx the time of morvdbb" % (name, s / m_s))
    # The targets, for the run as users run it (MORV.DB included).
    peer = results["python zipfile+sqlite3"][0] / m_s
    floor = m_s / results["morvdbb floor"][0]
    print("morvdbb vs python peer   %.2fx (python / morvdbb; target >= 6: %s)"
          % (peer, "met" if peer >= 6 else "not met"))
    print("morvdbb vs floor         %.2fx (morvdbb / floor; target <= 1.5: %s)"
          % (floor, "met" if floor <= 1.5 else "not met"))
    if "baseline" in results:
        b_s = results["baseline"][0]
        print("baseline / morvdbb       %.2fx (baseline: %.2fx faster than the peer, %.2fx"
              " its own floor)" % (b_s / m_s, results["python zipfile+sqlite3"][0] / b_s,
                                   b_s / results["baseline floor"][0]))
    count_system_calls(m_rows)


def count_system_calls(writing_rows):
    """System calls a row of the runs BENCH_STRACE names (see above)."""
    which = os.environ.get("BENCH_STRACE", "1")
    if not shutil.which("strace") or which == "0":
        return
    runs = [("morvdbb", (), None), ("morvdbb floor", (), {"MORV_BENCH_NO_CATALOGUE_WRITES": "1"})]
    if which == "all":
        runs += [("morvdbb --durable", ("--durable",), None),
                 ("morvdbb every row", (), {"MORV_WRITE_EVERY_ROW": "1"})]
    for name, args, env in runs:
        trace = os.path.join(root, "strace.txt")
        rows = run_morvdbb(args, env, tag="trace", trace=trace)()[0] or writing_rows
        counts = bench_common.strace_counts(trace)
        total = sum(counts.values())
        print("%-24s %.2f system calls/row (pwrite %.3f, pread %.3f, fdatasync %d)"
              % (name, total / rows, counts.get("pwrite64", 0) / rows,
                 counts.get("pread64", 0) / rows, counts.get("fdatasync", 0)))


if __name__ == "__main__":
    main()

"""A run of new rows over a large catalogue, against the Python peer of
build_bench.py (zipfile + sqlite3, an index on the CRC, one transaction)
inserting the same rows into its table of as many rows.

The catalogue holds GROWN_ROWS rows (default 10,000,000), grown as
growth_bench.py grows it: build runs over batches of 100,000 new rows
(archives of 1,000 stored members of 8 random bytes). The peer's table gets
as many rows of random CRCs, its index made after them. Both are built once
into GROWN_CACHE (default /tmp/morv-grown-ROWS), with the batch of the timed
runs (GROWN_BATCH rows, default 100,000, new random data), and reused by
later runs of this script: building 10,000,000 rows takes minutes.

Each round puts a copy of the cached catalogue (and of the peer's table) in
place, flushes it to the disk (untimed), and times one build run over the
batch, as users run it (MORV.DB included); then the same for the peer, the
floor (MORV_BENCH_NO_CATALOGUE_WRITES: nothing written) and GROWN_BASELINE (another
morvdbb, an earlier build) when named. The sides take turns, their order
turned round each round, GROWN_REPEAT rounds (default 5); printed are the
medians, the peer's time over morvdbb's (target: at least 4) and the system
calls a row of one untimed run of morvdbb and the floor under strace -c -f
(target: at most 0.5; GROWN_STRACE=0 leaves it out; GROWN_FLOOR=0 leaves
the floor out).

Usage: python3 bench/grown_bench.py BUILD_DIR (a Release build with morvdbb)."""
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time
import zipfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
rows_wanted = int(os.environ.get("GROWN_ROWS", "10000000").replace("_", ""))
batch_rows = int(os.environ.get("GROWN_BATCH", "100000").replace("_", ""))
cache = os.environ.get("GROWN_CACHE", "/tmp/morv-grown-%d" % rows_wanted)
repeat = int(os.environ.get("GROWN_REPEAT", "5"))
baseline = os.environ.get("GROWN_BASELINE")
strace = os.environ.get("GROWN_STRACE", "1") != "0"
floor = os.environ.get("GROWN_FLOOR", "1") != "0"
MEMBERS = 1000
GROW_BATCH = 100000
DATE = (1995, 5, 3, 12, 0, 0)
TIMED_BATCH = 99999  # the seed of the timed batch, apart from the grown ones


def generate(where, number, rows):
    """rows rows of new random data in archives of MEMBERS members."""
    rnd = random.Random(number)
    batch = os.path.join(where, "B%05d" % number)
    shutil.rmtree(batch, ignore_errors=True)
    os.makedirs(batch)
    for a in range(max(1, rows // MEMBERS)):
        with zipfile.ZipFile(os.path.join(batch, "Z%04d.ZIP" % a), "w",
                             zipfile.ZIP_STORED) as z:
            for m in range(MEMBERS):
                z.writestr(zipfile.ZipInfo("M%04d.TXT" % m, DATE), rnd.randbytes(8))
    return batch


def install(where, program):
    """A program directory with its MORV.CFG: the directory list and the
    catalogue directory inside where."""
    for d in ("bin", "CAT", "work"):
        os.makedirs(os.path.join(where, d), exist_ok=True)
    exe = os.path.join(where, "bin", "morvdbb")
    shutil.copy2(program, exe)
    with open(os.path.join(where, "bin", "MORV.CFG"), "w", newline="") as f:
        f.write(os.path.join(where, "DIRS.LST") + "\r\n" + os.path.join(where, "CAT") + "\r\n")
    return exe


def run(exe, where, batch, env=None, trace=None):
    """One build run over batch: seconds."""
    with open(os.path.join(where, "DIRS.LST"), "w", newline="") as f:
        f.write(batch + "\r\n")
    cmd = [exe] if trace is None else ["strace", "-c", "-f", "-o", trace, exe]
    start = time.perf_counter()
    rc = subprocess.run(cmd, cwd=os.path.join(where, "work"), stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        env=dict(os.environ, **(env or {}))).returncode
    seconds = time.perf_counter() - start
    # 1: the run ended with problems in its log; anything else failed.
    if rc not in (0, 1):
        sys.exit("grown_bench: %s exited with %d over %s" % (exe, rc, batch))
    return seconds


def rows_of(cat):
    path = os.path.join(cat, "MORV.DAT")
    return os.path.getsize(path) // 38 if os.path.exists(path) else 0


def grow_catalogue():
    """The cached catalogue, grown by build runs of this build's morvdbb."""
    where = os.path.join(cache, "grow")
    exe = install(where, os.path.join(build, "morvdbb"))
    cat = os.path.join(where, "CAT")
    number = rows_of(cat) // GROW_BATCH
    start = time.perf_counter()
    while rows_of(cat) + GROW_BATCH <= rows_wanted:
        batch = generate(cache, number, GROW_BATCH)
        seconds = run(exe, where, batch)
        shutil.rmtree(batch)
        print("grown to %10d rows (%.2f s)" % (rows_of(cat), seconds), flush=True)
        number += 1
    print("catalogue grown in %.0f s" % (time.perf_counter() - start))
    return cat


def peer_rows(batch):
    rows = []
    for name in sorted(os.listdir(batch)):
        path = os.path.join(batch, name)
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                if i.CRC:
                    rows.append(("%08X" % i.CRC, i.filename.rsplit("/", 1)[-1],
                                 "%02d%02d%02d" % (i.date_time[1], i.date_time[2],
                                                   i.date_time[0] % 100), path))
    return rows


def build_peer_table(db, rows):
    """The peer's table of rows rows of random CRCs, its index on the CRC."""
    tmp = db + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    con.execute("CREATE TABLE member (crc TEXT, name TEXT, date TEXT, path TEXT)")
    rnd = random.Random(7)
    with con:
        for start in range(0, rows, GROW_BATCH):
            con.executemany("INSERT INTO member VALUES (?, ?, ?, ?)",
                            (("%08X" % rnd.getrandbits(32), "M%04d.TXT" % (i % MEMBERS),
                              "050395", "/coll/B%05d/Z%04d.ZIP" % (i // GROW_BATCH,
                                                                   i % GROW_BATCH // MEMBERS))
                             for i in range(start, min(rows, start + GROW_BATCH))))
    con.execute("CREATE INDEX member_crc ON member (crc)")
    con.close()
    os.rename(tmp, db)


def peer(db, batch):
    """The peer over batch, into its table: zipfile, then one transaction."""
    con = sqlite3.connect(db)
    with con:
        con.executemany("INSERT INTO member VALUES (?, ?, ?, ?)", peer_rows(batch))
    con.close()


def restore(src_dir, dst_dir, names):
    os.makedirs(dst_dir, exist_ok=True)
    for f in os.listdir(dst_dir):
        os.remove(os.path.join(dst_dir, f))
    for f in names:
        shutil.copyfile(os.path.join(src_dir, f), os.path.join(dst_dir, f))
    os.sync()


def prepare():
    os.makedirs(cache, exist_ok=True)
    cat = os.path.join(cache, "grow", "CAT")
    if not os.path.exists(os.path.join(cache, "catalogue.done")):
        grow_catalogue()
        open(os.path.join(cache, "catalogue.done"), "w").close()
    db = os.path.join(cache, "peer.sqlite")
    if not os.path.exists(db):
        t0 = time.perf_counter()
        build_peer_table(db, rows_of(cat))
        print("peer table built in %.0f s" % (time.perf_counter() - t0))
    batch = os.path.join(cache, "B%05d" % TIMED_BATCH)
    if not os.path.exists(os.path.join(cache, "batch.done")):
        generate(cache, TIMED_BATCH, batch_rows)
        open(os.path.join(cache, "batch.done"), "w").close()
    return cat, db, batch


def syscalls(trace):
    """Total calls and the busiest ones of an strace -c summary."""
    total, top = 0, []
    with open(trace) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] == "total":
                total = int(parts[3])
            elif len(parts) >= 5 and parts[0][0].isdigit():
                top.append((int(parts[3]), parts[-1]))
    return total, sorted(top, reverse=True)[:4]


def main():
    cat, db, batch = prepare()
    grown = rows_of(cat)
    names = sorted(os.listdir(cat))
    work = os.path.join(cache, "timed")
    shutil.rmtree(work, ignore_errors=True)
    sides = {}

    def morvdbb_side(tag, program, env=None):
        where = os.path.join(work, tag)
        exe = install(where, program)

        def once(trace=None):
            restore(cat, os.path.join(where, "CAT"), names)
            return run(exe, where, batch, env, trace)
        return once

    sides["morvdbb"] = morvdbb_side("morvdbb", os.path.join(build, "morvdbb"))
    if baseline:
        sides["baseline"] = morvdbb_side("baseline", baseline)
    if floor:
        sides["floor"] = morvdbb_side("floor", os.path.join(build, "morvdbb"),
                                      {"MORV_BENCH_NO_CATALOGUE_WRITES": "1"})

    def peer_once():
        timed_db = os.path.join(work, "peer", "peer.sqlite")
        restore(cache, os.path.join(work, "peer"), ["peer.sqlite"])
        t0 = time.perf_counter()
        peer(timed_db, batch)
        return time.perf_counter() - t0
    sides["python zipfile+sqlite3"] = peer_once

    times = {name: [] for name in sides}
    order = list(sides)
    for r in range(repeat):
        for name in (order if r % 2 == 0 else order[::-1]):
            times[name].append(sides[name]())
        print("round %d: %s" % (r + 1, "  ".join("%s %.2f s" % (n, times[n][-1])
                                                 for n in order)), flush=True)
    print("%d new rows over a catalogue of %d rows, medians of %d:" % (batch_rows, grown, repeat))
    median = {name: statistics.median(t) for name, t in times.items()}
    for name in order:
        print("  %-24s %7.3f s  %6.2f us/row" % (name, median[name], median[name] / batch_rows * 1e6))
    ratio = median["python zipfile+sqlite3"] / median["morvdbb"]
    print("peer / morvdbb: %.2fx (target >= 4: %s)" % (ratio, "met" if ratio >= 4 else "not met"))
    if baseline:
        print("baseline / morvdbb: %.2fx" % (median["baseline"] / median["morvdbb"]))
    if strace:
        for name in [n for n in order if n != "python zipfile+sqlite3"]:
            trace = os.path.join(work, name + ".strace")
            sides[name](trace)
            total, top = syscalls(trace)
            print("  %-24s %.3f system calls a row (%s)" % (
                name, total / batch_rows, ", ".join("%s %d" % (c, n) for n, c in top)))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

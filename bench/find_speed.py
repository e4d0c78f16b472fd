"""morvfind's whole-catalogue answers and batch lookups against the sqlite3
command-line program answering the same on a database of the same rows, in
one run, medians of BENCH_REPEAT (default 5) runs, the sides interleaved
(each round runs every side once, in turn).

The catalogues (bench/dupes_catalogue.cpp with MORV.DB: archives of 50
members, full names "DATA/M<n>.DAT", README.TXT in one archive in 30) are
made once per size in BENCH_DATA (default /tmp/morv-bench-findspeed) and
reused. The peer's database holds the rows the Python peer of
bench/build_bench.py writes (member: crc, name, date, path; the name
without its folders, the host path), made from morvfind's own CSV export of
the catalogue, indexed on crc and on name.

The three answers (each side's output to /dev/null):
  export   morvfind --export csv          SELECT ... ORDER BY crc (-csv)
  name     morvfind --name 'readme.txt'   SELECT ... WHERE name LIKE
           (case-insensitive, as is       'readme.txt' (LIKE is too; the
           LIKE)                          BINARY index cannot serve it)
  lookups  10,000 CRCs on standard        10,000 SELECT ... WHERE crc = ...
           input (morvfind -)             statements on standard input
           (8,000 catalogued, 2,000 not)

BENCH_SIZES: the record counts (default "1000000 10000000"). BENCH_BASELINE
names an earlier morvfind timed in the same rounds as one more side.

Usage: python3 bench/find_speed.py BUILD_DIR (a Release build with
-DMORV_BENCH=ON)."""
import csv
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
data = os.environ.get("BENCH_DATA", "/tmp/morv-bench-findspeed")
repeat = int(os.environ.get("BENCH_REPEAT", "5"))
sizes = [int(s) for s in os.environ.get("BENCH_SIZES", "1000000 10000000").split()]
baseline = os.environ.get("BENCH_BASELINE")
morvfind = os.path.join(build, "morvfind")
generator = os.path.join(build, "bench", "dupes_catalogue")
LOOKUPS = 10000
PATTERN = "readme.txt"
COLUMNS = "crc, name, date, path"


def catalogue(records):
    """The catalogue of that many records and its peer database."""
    cat = os.path.join(data, "c%d" % records)
    dat = os.path.join(cat, "MORV.DAT")
    if not os.path.exists(dat) or os.path.getsize(dat) != records * 38 or \
            not os.path.exists(os.path.join(cat, "MORV.DB")):
        subprocess.run([generator, cat, str(records), "db"], check=True)
    peer = os.path.join(data, "peer%d.sqlite" % records)
    if not os.path.exists(peer):
        make_peer(cat, peer)
    return cat, peer


def make_peer(cat, peer):
    export = subprocess.Popen([morvfind, "--catalogue", cat, "--export", "csv"],
                              stdout=subprocess.PIPE, text=True, errors="surrogateescape")
    tmp = peer + ".new"
    if os.path.exists(tmp):
        os.remove(tmp)
    con = sqlite3.connect(tmp)
    con.execute("CREATE TABLE member (crc TEXT, name TEXT, date TEXT, path TEXT)")
    with con:
        rows = csv.DictReader(export.stdout)
        con.executemany("INSERT INTO member VALUES (?, ?, ?, ?)",
                        ((r["crc"], r["full_name"].rsplit("/", 1)[-1], r["member_date"],
                          r["host_path"]) for r in rows))
    con.execute("CREATE INDEX member_crc ON member (crc)")
    con.execute("CREATE INDEX member_name ON member (name)")
    con.close()
    if export.wait() != 0:
        sys.exit("find_speed: the export of %s failed" % cat)
    os.rename(tmp, peer)


def lookup_inputs(cat, peer):
    """10,000 CRCs (8,000 catalogued, in random order; 2,000 not) as
    morvfind's list and as the peer's statements."""
    lst = os.path.join(cat, "lookups.txt")
    sql = os.path.join(cat, "lookups.sql")
    if os.path.exists(lst) and os.path.exists(sql):
        return lst, sql
    con = sqlite3.connect(peer)
    have = [r[0] for r in con.execute("SELECT DISTINCT crc FROM member")]
    con.close()
    rng = random.Random(20270104)
    present = set(have)
    crcs = rng.sample(have, LOOKUPS * 4 // 5)
    while len(crcs) < LOOKUPS:
        c = "%08X" % rng.getrandbits(32)
        if c not in present:
            crcs.append(c)
    rng.shuffle(crcs)
    with open(lst, "w") as f:
        f.writelines(c + "\n" for c in crcs)
    with open(sql, "w") as f:
        f.writelines("SELECT %s FROM member WHERE crc = '%s';\n" % (COLUMNS, c) for c in crcs)
    return lst, sql


def timed(cmd, stdin=None):
    with open(os.devnull, "wb") as out:
        src = open(stdin, "rb") if stdin else subprocess.DEVNULL
        t = time.perf_counter()
        rc = subprocess.run(cmd, stdin=src, stdout=out).returncode
        elapsed = time.perf_counter() - t
        if stdin:
            src.close()
    if rc not in (0, 1):
        sys.exit("find_speed: %s exited %d" % (" ".join(cmd), rc))
    return elapsed


def sides(cat, peer, lst, sql):
    """Per answer: the commands of each side (name, argv, stdin)."""
    ours = [("morvfind", morvfind)] + ([("baseline", baseline)] if baseline else [])
    answers = {
        "export": [(n, [p, "--catalogue", cat, "--export", "csv"], None) for n, p in ours] +
                  [("sqlite3", ["sqlite3", "-csv", "-header", peer,
                                "SELECT %s FROM member ORDER BY crc" % COLUMNS], None)],
        "name": [(n, [p, "--catalogue", cat, "--name", PATTERN], None) for n, p in ours] +
                [("sqlite3", ["sqlite3", peer, "SELECT %s FROM member WHERE name LIKE '%s'"
                              % (COLUMNS, PATTERN)], None)],
        "lookups": [(n, [p, "--catalogue", cat, "-"], lst) for n, p in ours] +
                   [("sqlite3", ["sqlite3", peer], sql)],
    }
    return answers


def main():
    os.makedirs(data, exist_ok=True)
    for records in sizes:
        cat, peer = catalogue(records)
        lst, sql = lookup_inputs(cat, peer)
        answers = sides(cat, peer, lst, sql)
        for answer, cmds in answers.items():
            for _, cmd, stdin in cmds:  # warm the page cache
                timed(cmd, stdin)
            times = {name: [] for name, _, _ in cmds}
            for _ in range(repeat):
                for name, cmd, stdin in cmds:
                    times[name].append(timed(cmd, stdin))
            med = {name: statistics.median(t) for name, t in times.items()}
            line = "%9d records  %-8s" % (records, answer)
            for name, _, _ in cmds:
                line += "  %s %.3f s" % (name, med[name])
            line += "  ratio morvfind/sqlite3 %.2f" % (med["morvfind"] / med["sqlite3"])
            if baseline:
                line += " (baseline %.2f)" % (med["baseline"] / med["sqlite3"])
            print(line, flush=True)


main()

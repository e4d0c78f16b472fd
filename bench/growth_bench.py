"""A catalogue grown by successive build runs, each over a new batch of
archives, and the time a row of each run takes as the catalogue grows.

Each batch is GROWTH_BATCH rows (default 100,000): ZIP archives of 1,000
stored members of 8 random bytes each, new random data per batch, so every
run adds new CRCs. The batch is generated into its own directory, named
alone in the directory list of the next run (which appends it to the
catalogue), and deleted after that run, so the disk holds one batch and the
catalogue. The runs are the build run as users run it, MORV.DB included;
generating a batch is not timed.

The catalogue grows to GROWTH_ROWS (default 10,000,000; a smaller value for
a quick check). Printed: each run's seconds, time per row and peak resident
memory; the time per row at about 200,000 rows (the median of the runs
but the first ending within a batch of 200,000 rows) and at the end (the
median of the last three runs), their ratio (target: at most 1.5), and the catalogue files'
sizes. The catalogue lives in BUILD/bench-growth and is deleted at the end
unless GROWTH_KEEP=1."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
root = os.path.join(build, "bench-growth")
rows_wanted = int(os.environ.get("GROWTH_ROWS", "10000000").replace("_", ""))
MEMBERS = 1000
batch_rows = int(os.environ.get("GROWTH_BATCH", "100000").replace("_", ""))
ARCHIVES = max(1, batch_rows // MEMBERS)
BATCH = ARCHIVES * MEMBERS
FLOOR_BYTES = 5 << 30  # stop growing with less free disk than this
DATE = (1995, 5, 3, 12, 0, 0)


def generate(number):
    """Batch number's archives, in a directory of their own."""
    rnd = random.Random(number)
    batch = os.path.join(root, "B%05d" % number)
    os.makedirs(batch)
    for a in range(ARCHIVES):
        with zipfile.ZipFile(os.path.join(batch, "Z%04d.ZIP" % a), "w",
                             zipfile.ZIP_STORED) as z:
            for m in range(MEMBERS):
                z.writestr(zipfile.ZipInfo("M%04d.TXT" % m, DATE), rnd.randbytes(8))
    return batch


def install():
    shutil.rmtree(root, ignore_errors=True)
    for d in ("bin", "CAT", "work"):
        os.makedirs(os.path.join(root, d))
    exe = os.path.join(root, "bin", "morvdbb")
    shutil.copy2(os.path.join(build, "morvdbb"), exe)
    with open(os.path.join(root, "bin", "MORV.CFG"), "w", newline="") as f:
        f.write(os.path.join(root, "DIRS.LST") + "\r\n" + os.path.join(root, "CAT") + "\r\n")
    return exe


def run(exe, batch):
    """One build run over batch: seconds and peak resident KiB."""
    with open(os.path.join(root, "DIRS.LST"), "w", newline="") as f:
        f.write(batch + "\r\n")
    start = time.perf_counter()
    p = subprocess.Popen([exe], cwd=os.path.join(root, "work"), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    # 1: the run ended with problems in its log; anything else failed.
    if p.returncode not in (0, 1):
        sys.exit("growth_bench: morvdbb exited with %d over %s" % (p.returncode, batch))
    return seconds, usage.ru_maxrss


def catalogue_rows():
    path = os.path.join(root, "CAT", "MORV.DAT")
    return os.path.getsize(path) // 38 if os.path.exists(path) else 0


def grow(exe):
    """Runs until the catalogue holds rows_wanted rows: (rows after, us/row)."""
    runs = []
    number = 0
    while catalogue_rows() + BATCH <= max(rows_wanted, BATCH):
        free = shutil.disk_usage(root).free
        if free < FLOOR_BYTES:
            print("stopped: %.1f GB free" % (free / 1e9))
            break
        batch = generate(number)
        before = catalogue_rows()
        seconds, peak = run(exe, batch)
        shutil.rmtree(batch)
        added = catalogue_rows() - before
        if added != BATCH:
            sys.exit("growth_bench: run %d added %d rows, not %d" % (number, added, BATCH))
        per_row = seconds / added * 1e6
        runs.append((before + added, per_row))
        print("run %4d  %10d rows  %7.3f s  %6.2f us/row  peak %5d MiB"
              % (number, before + added, seconds, per_row, peak // 1024), flush=True)
        number += 1
    return runs


def report(runs):
    # The first run, which creates the catalogue, is left out.
    early = [r for n, r in runs[1:] if abs(n - 200000) <= BATCH] or [runs[0][1]]
    late = [r for _, r in (runs[1:] or runs)[-3:]]
    at_start, at_end = statistics.median(early), statistics.median(late)
    ratio = at_end / at_start
    print("time per row at about 200,000 rows: %.2f us" % at_start)
    print("time per row at %d rows: %.2f us" % (runs[-1][0], at_end))
    print("end / 200,000: %.2fx (target <= 1.5: %s)" % (ratio, "met" if ratio <= 1.5 else
                                                          "not met"))
    cat = os.path.join(root, "CAT")
    total = 0
    for name in sorted(os.listdir(cat)):
        size = os.path.getsize(os.path.join(cat, name))
        total += size
        print("%-12s %14d bytes  %6.1f bytes/row" % (name, size, size / runs[-1][0]))
    print("%-12s %14d bytes  %6.1f bytes/row" % ("all", total, total / runs[-1][0]))


def main():
    exe = install()
    start = time.perf_counter()
    runs = grow(exe)
    if runs:
        report(runs)
    print("%d runs in %.0f s (generating included)" % (len(runs), time.perf_counter() - start))
    if os.environ.get("GROWTH_KEEP") != "1":
        shutil.rmtree(root)


if __name__ == "__main__":
    main()

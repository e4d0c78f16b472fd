"""Update runs against the first run over the same collection:

  first      morvdbb over a new catalogue (MORV.DB included);
  unchanged  morvdbb --update over the collection as it was: every file
             passed over by its size and modification time, none read;
  changed    morvdbb --update after 1% of the archives were rewritten,
             1% deleted and 1% added.

The collection: 2,000 ZIP archives of 50 members (4 KiB of deflated text
each) and 1,000 plain files of 16 KiB, in one directory. Each figure is the
median of BENCH_REPEAT runs (default 3) on a catalogue copied back to the
state before the run."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
root = os.path.join(build, "bench-update")
files = os.path.join(root, "FILES")
repeat = int(os.environ.get("BENCH_REPEAT", "3"))
ZIPS, MEMBERS, PLAINS = 2000, 50, 1000


def zip_of(path, rnd, n):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for m in range(n):
            words = " ".join("w%d" % rnd.randrange(5000) for _ in range(700))
            z.writestr("DOCS/M%03d.TXT" % m, words[:4096])


def generate():
    stamp = os.path.join(root, "generated")
    if os.path.exists(stamp):
        return
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(files)
    rnd = random.Random(7)
    for i in range(ZIPS):
        zip_of(os.path.join(files, "A%04d.ZIP" % i), rnd, MEMBERS)
    for i in range(PLAINS):
        with open(os.path.join(files, "P%04d.TXT" % i), "wb") as f:
            f.write(rnd.randbytes(16384))
    open(stamp, "w").close()


def install():
    bindir = os.path.join(root, "bin")
    shutil.rmtree(bindir, ignore_errors=True)
    os.makedirs(bindir)
    shutil.copy2(os.path.join(build, "morvdbb"), bindir)
    dirlist = os.path.join(root, "DIRS.LST")
    with open(dirlist, "w", newline="") as f:
        f.write(files + "\r\n")
    with open(os.path.join(bindir, "MORV.CFG"), "w", newline="") as f:
        f.write(dirlist + "\r\n" + os.path.join(root, "CAT") + "\r\n")
    return os.path.join(bindir, "morvdbb")


def run(program, args):
    start = time.perf_counter()
    p = subprocess.run([program, *args], cwd=root, stdin=subprocess.DEVNULL,
                       capture_output=True)
    elapsed = time.perf_counter() - start
    # 1: the run ended with problems in its log (the members stored with
    # folders are one each); anything else is a failed run.
    if p.returncode not in (0, 1):
        sys.exit("morvdbb failed: %s" % p.stderr.decode("latin-1"))
    return elapsed, p.stdout.decode("latin-1").strip().splitlines()[-1]


def timed(program, args, before):
    """Median time of runs, each on the catalogue copied from before."""
    cat = os.path.join(root, "CAT")
    times, last = [], ""
    for _ in range(repeat):
        shutil.rmtree(cat, ignore_errors=True)
        if before is None:
            os.makedirs(cat)
        else:
            shutil.copytree(before, cat)
        t, last = run(program, args)
        times.append(t)
    return statistics.median(times), last


def change_collection():
    rnd = random.Random(11)
    n = ZIPS // 100
    for i in range(n):
        zip_of(os.path.join(files, "A%04d.ZIP" % i), rnd, MEMBERS)       # rewritten
        os.remove(os.path.join(files, "A%04d.ZIP" % (ZIPS - 1 - i)))      # deleted
        zip_of(os.path.join(files, "N%04d.ZIP" % i), rnd, MEMBERS)       # added


def main():
    generate()
    program = install()
    saved = os.path.join(root, "CAT.first")
    first, _ = timed(program, [], None)
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(os.path.join(root, "CAT"), saved)
    unchanged, counts = timed(program, ["--update"], saved)
    print("first run           %8.3f s  (%d archives, %d plain files)" % (first, ZIPS, PLAINS))
    print("update, unchanged   %8.3f s  %s" % (unchanged, counts))
    print("  first / unchanged %8.1f x" % (first / unchanged))
    change_collection()
    changed, counts = timed(program, ["--update"], saved)
    print("update, 3%% changed  %8.3f s  %s" % (changed, counts))
    print("  first / changed   %8.1f x" % (first / changed))
    shutil.rmtree(root)  # the changed collection is not the generated one


if __name__ == "__main__":
    main()

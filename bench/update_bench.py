"""Update runs against the first run over the same collection:

  first      morvdbb over a new catalogue (MORV.DB included);
  unchanged  morvdbb --update over the collection as it was: every file
             passed over by its size and modification time, none read;
  changed    morvdbb --update after 1% of the archives were rewritten,
             1% deleted and 1% added.

The collection: 2,000 ZIP archives of 50 members (4 KiB of deflated text
each) and 1,000 plain files of 16 KiB, in one directory. Each figure is the
median of BENCH_REPEAT runs (default 3) on a catalogue copied back to the
state before the run.

Then the unchanged update at scale, against `find DIRS -maxdepth 1 -type f
-printf '%s %T@'` (every file's size and time, what an unchanged update
must look at), interleaved, medians of BENCH_REPEAT: 15,000 archives of 5
stored members in 30 folders (UPDATE_SCALE_FILES), the peak resident size
of the update, and the system calls a file of one update (strace -c -f;
BENCH_STRACE=0 leaves it out). BENCH_BASELINE=PROGRAM times an earlier
morvdbb as one more side of the same rounds, on the same catalogue.
UPDATE_SCALE_ONLY=1 runs this part alone."""
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import bench_common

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


def scale_collection():
    """UPDATE_SCALE_FILES archives in 30 folders (generated once)."""
    scale = os.path.join(build, "bench-update-scale")
    total = int(os.environ.get("UPDATE_SCALE_FILES", "15000"))
    folders = [os.path.join(scale, "D%02d" % d) for d in range(30)]
    stamp = os.path.join(scale, "generated-%d" % total)
    if not os.path.exists(stamp):
        shutil.rmtree(scale, ignore_errors=True)
        rnd = random.Random(5)
        for d, folder in enumerate(folders):
            os.makedirs(folder)
            for i in range(total // len(folders)):
                with zipfile.ZipFile(os.path.join(folder, "Z%05d.ZIP" % i), "w") as z:
                    for m in range(5):
                        z.writestr(zipfile.ZipInfo("M%d.TXT" % m, (1999, 1, 1, 0, 0, 0)),
                                   rnd.randbytes(16))
        open(stamp, "w").close()
    return scale, folders, total


def waited(cmd, cwd):
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("%s failed" % cmd[0])
    return usage.ru_maxrss


def system_calls(program, cwd, files):
    """The system calls a file of one run of program --update, by name."""
    if not shutil.which("strace") or os.environ.get("BENCH_STRACE", "1") == "0":
        return
    trace = os.path.join(cwd, "strace.txt")
    waited(["strace", "-c", "-f", "-o", trace, program, "--update"], cwd)
    counts = bench_common.strace_counts(trace)
    os.remove(trace)
    total = sum(counts.values())
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:4]
    print("  system calls a file %.2f (%s)" % (
        total / files, ", ".join("%s %.3f" % (n, c / files) for n, c in top)))


def install_at(scale, name, source, dirlist, cat):
    bindir = os.path.join(scale, name)
    shutil.rmtree(bindir, ignore_errors=True)
    os.makedirs(bindir)
    shutil.copy2(source, bindir)
    with open(os.path.join(bindir, "MORV.CFG"), "w", newline="") as f:
        f.write(dirlist + "\r\n" + cat + "\r\n")
    return os.path.join(bindir, os.path.basename(source))


def at_scale():
    scale, folders, total = scale_collection()
    cat = os.path.join(scale, "CAT")
    shutil.rmtree(cat, ignore_errors=True)
    os.makedirs(cat)
    dirlist = os.path.join(scale, "DIRS.LST")
    with open(dirlist, "w", newline="") as f:
        f.write("".join(d + "\r\n" for d in folders))
    program = install_at(scale, "bin", os.path.join(build, "morvdbb"), dirlist, cat)
    sides = {"update": [program, "--update"]}
    baseline = os.environ.get("BENCH_BASELINE")
    if baseline:
        sides["baseline"] = [install_at(scale, "bin-baseline", os.path.abspath(baseline),
                                        dirlist, cat), "--update"]
    sides["find"] = ["find", *folders, "-maxdepth", "1", "-type", "f", "-printf", "%s %T@\\n"]
    waited([program], scale)
    times = {side: [] for side in sides}
    peak = 0
    for _ in range(max(repeat, 5)):
        for side, cmd in sides.items():
            t0 = time.perf_counter()
            rss = waited(cmd, scale)
            times[side].append(time.perf_counter() - t0)
            if side == "update":
                peak = max(peak, rss)
    med = {side: statistics.median(t) for side, t in times.items()}
    u, f = med["update"], med["find"]
    print("unchanged update of %d archives in %d folders %8.3f s  peak %.0f MiB"
          % (total, len(folders), u, peak / 1024))
    print("find -printf '%%s %%T@' over the same folders %8.3f s" % f)
    print("  update / find     %8.2f x (target <= 2: %s)" % (u / f, "met" if u / f <= 2 else "not met"))
    if baseline:
        b = med["baseline"]
        print("baseline %s %8.3f s, %.2f x find" % (baseline, b, b / f))
    system_calls(program, scale, total)


def main():
    if os.environ.get("UPDATE_SCALE_ONLY"):
        at_scale()
        return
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
    at_scale()


if __name__ == "__main__":
    main()

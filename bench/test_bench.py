"""The archive test (option T) against the run without it and against a
loop of `unzip -t`, in one run, medians of BENCH_REPEAT (default 5) runs,
on two collections:

  generated  2,000 ZIP archives (bench/test_collection) of ten members of
             every method the decoders know: six deflated, one stored,
             imploded and shrunk each, and one of reduced (1-4),
             deflate64, bzip2, LZMA, zstd, xz in turn;
  corpus     ../shared/corpus (or MORV_CORPUS) read in place, when present.

For each: morvdbb without T, morvdbb T, and `unzip -tqq` run once per
archive one after another (what the test cost when T ran unzip). The
ratio the run is held to: T over the run without T, at most 2. Then the
decoders' speed on one core against zlib's inflate (bench/decode_speed)."""
import os
import shutil
import statistics
import subprocess
import sys
import time

import bench_common

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
root = os.path.join(build, "bench-test")
repeat = int(os.environ.get("BENCH_REPEAT", "5"))
ARCHIVES = 2000
here = os.path.dirname(os.path.abspath(__file__))
corpus = os.environ.get("MORV_CORPUS", os.path.join(here, "..", "..", "shared", "corpus"))
if not os.path.isdir(corpus):
    corpus = os.path.join(here, "..", "..", "..", "shared", "corpus")


def generate():
    files = os.path.join(root, "FILES")
    stamp = os.path.join(root, "generated")
    if not os.path.exists(stamp):
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(files)
        subprocess.run([os.path.join(build, "bench", "test_collection"), files, str(ARCHIVES)],
                       check=True)
        open(stamp, "w").close()
    return [files]


def corpus_dirs():
    dirs = []
    for d, _, names in os.walk(corpus):
        if any(os.path.isfile(os.path.join(d, n)) for n in names):
            dirs.append(os.path.abspath(d))
    return sorted(dirs)


def median(fn):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def morvdbb(dirs, tag, args):
    inst = os.path.join(root, tag)
    exe = bench_common.install(inst, os.path.join(build, "morvdbb"), dirs)

    def once():
        for f in os.listdir(os.path.join(inst, "CAT")):
            os.remove(os.path.join(inst, "CAT", f))
        r = subprocess.run([exe, *args], cwd=os.path.join(inst, "work"),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode not in (0, 1):
            raise subprocess.CalledProcessError(r.returncode, exe)
    once.log = os.path.join(inst, "work", "MORV-DBB.LOG")
    return once


def unzip_loop(dirs):
    archives = [os.path.join(d, n) for d in dirs for n in sorted(os.listdir(d))
                if n.upper().endswith((".ZIP", ".EXE"))]

    def once():
        for a in archives:
            subprocess.run(["unzip", "-tqq", "-P", "", a], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    once.count = len(archives)
    return once


def bench(name, dirs):
    plain = morvdbb(dirs, name + "-plain", ())
    tested = morvdbb(dirs, name + "-t", ("T",))
    loop = unzip_loop(dirs)
    t_plain = median(plain)
    t_tested = median(tested)
    t_loop = median(loop)
    failed = 0
    if os.path.exists(tested.log):
        with open(tested.log, "rb") as f:
            failed = sum(1 for line in f if line.startswith(b"*** ERROR in "))
    print("%s: %d archives (%d fail the test), medians of %d" % (name, loop.count, failed, repeat))
    print("  morvdbb (no T)      %8.3f s" % t_plain)
    print("  morvdbb T           %8.3f s   %.2fx the run without T" % (t_tested, t_tested / t_plain))
    print("  unzip -t loop       %8.3f s   %.1fx morvdbb T's time" % (t_loop, t_loop / t_tested))


def main():
    print("cores: %d" % os.cpu_count())
    bench("generated", generate())
    if os.path.isdir(corpus):
        bench("corpus", corpus_dirs())
    else:
        print("corpus: not present, skipped")
    subprocess.run([os.path.join(build, "bench", "decode_speed")], check=True)


main()

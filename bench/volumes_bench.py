"""What a multi-volume set costs a build run: the same members (1,936 files
of 3,100 bytes, most split across two volumes) once as a RAR set of 501
volumes in one directory (each volume looks for the others by name and
reads its neighbours' headers; the first one reads every volume's), once as
501 archives of their own, one run each, medians of 5 in one go.

    python3 bench/volumes_bench.py BUILD_DIR   (a Release build with morvdbb)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "lib"))
import rarcraft  # noqa: E402

MEMBERS = 1936
SIZE = 3100
PER_VOLUME = 12000


def members():
    return [("F%04d.BIN" % i, bytes((i * 31 + j) & 0xFF for j in range(SIZE)))
            for i in range(MEMBERS)]


def make(root, kind):
    files = os.path.join(root, kind, "files")
    os.makedirs(files)
    os.makedirs(os.path.join(root, kind, "cat"))
    volumes = rarcraft.rar_set("SET", members(), PER_VOLUME, naming="parts")
    if kind == "set":
        for name, data in volumes:
            with open(os.path.join(files, name), "wb") as f:
                f.write(data)
    else:
        # As many archives, the members spread evenly over them.
        all_members = members()
        n = len(volumes)
        for i in range(n):
            chunk = all_members[i * MEMBERS // n:(i + 1) * MEMBERS // n]
            parts = [(n.encode(), d, 0, rarcraft.crc(d), len(d)) for n, d in chunk]
            with open(os.path.join(files, "ONE%03d.RAR" % i), "wb") as f:
                f.write(rarcraft.rar4_volume(parts))
    with open(os.path.join(root, kind, "dirs.txt"), "w") as f:
        f.write(files + "\n")
    with open(os.path.join(root, kind, "MORV.CFG"), "w") as f:
        f.write(os.path.join(root, kind, "dirs.txt") + "\n" + os.path.join(root, kind, "cat") + "\n")
    return len(volumes)


def run(build, root, kind):
    cat = os.path.join(root, kind, "cat")
    for f in os.listdir(cat):
        os.remove(os.path.join(cat, f))
    start = time.monotonic()
    subprocess.run([os.path.join(build, "morvdbb"), "--config",
                    os.path.join(root, kind, "MORV.CFG")], cwd=root, check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    return took, os.path.getsize(os.path.join(cat, "MORV.DAT")) // 38


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
    root = tempfile.mkdtemp(prefix="morv-bench-volumes-")
    try:
        count = make(root, "set")
        make(root, "separate")
        times = {"set": [], "separate": []}
        records = {}
        for _ in range(5):
            for kind in times:
                took, records[kind] = run(build, root, kind)
                times[kind].append(took)
        for kind, t in times.items():
            print("%-8s %d files, %d records: %.3f s (median of 5)"
                  % (kind, count, records[kind], statistics.median(t)))
        print("ratio set/separate: %.1f" % (statistics.median(times["set"])
                                           / statistics.median(times["separate"])))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()

"""What the whole-run bench scripts share: an install of morvdbb for a
side, a peer run in a child process of its own, the interleaved rounds
that time the sides, and the counts of an `strace -c -f` summary."""
import os
import shutil
import statistics
import time


def install(inst, program, dirs):
    """A fresh install in inst: bin/morvdbb (a copy of program) with its
    MORV.CFG, a directory list naming dirs, an empty catalogue directory
    CAT and a work directory; returns the copied program's path."""
    shutil.rmtree(inst, ignore_errors=True)
    for d in ("bin", "CAT", "work"):
        os.makedirs(os.path.join(inst, d))
    exe = os.path.join(inst, "bin", "morvdbb")
    shutil.copy2(program, exe)
    with open(os.path.join(inst, "DIRS.LST"), "w") as f:
        f.write("".join(d + "\r\n" for d in dirs))
    with open(os.path.join(inst, "bin", "MORV.CFG"), "w") as f:
        f.write(os.path.join(inst, "DIRS.LST") + "\r\n" + os.path.join(inst, "CAT") + "\r\n")
    return exe


def in_child(fn):
    """A callable that runs fn in a child process (so that its peak
    resident size is its own) and gives fn's count and that peak in KiB."""
    def once():
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            os.write(w, str(fn()).encode())
            os._exit(0)
        os.close(w)
        with os.fdopen(r) as f:
            count = int(f.read() or 0)
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError("peer failed")
        return count, usage.ru_maxrss
    return once


def interleaved(sides, repeat):
    """Each side's median time over repeat rounds (every side once a
    round, in turn, so that the machine's load falls on all alike), its
    count and its peak resident size in KiB. sides: {name: callable giving
    (count, peak KiB)}."""
    times = {name: [] for name in sides}
    counts, peaks = {}, {name: 0 for name in sides}
    for _ in range(repeat):
        for name, fn in sides.items():
            t0 = time.perf_counter()
            counts[name], peak = fn()
            times[name].append(time.perf_counter() - t0)
            peaks[name] = max(peaks[name], peak)
    return {name: (statistics.median(times[name]), counts[name], peaks[name]) for name in sides}


def strace_counts(trace):
    """{system call: calls} of an `strace -c` summary file."""
    counts = {}
    with open(trace) as f:
        for line in f:
            parts = line.split()
            # The closing "total" line sums the others.
            if len(parts) >= 5 and parts[3].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = int(parts[3])
    return counts

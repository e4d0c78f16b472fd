"""Fixtures shared by the driver's end-to-end tests: collections of plain
files, the decoding of MORV.DAT / MORV.PTH, and runs held at a known point."""
import os
import signal
import struct
import subprocess
import time
import zlib

import morvenv


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def plain_files(directory, files):
    """files: {name: bytes}; writes them and returns the directory."""
    for name, data in files.items():
        write(os.path.join(directory, name), data)
    return directory


def many_files(directory, n, size=64):
    """n distinct plain files of a given size."""
    os.makedirs(directory, exist_ok=True)
    for i in range(n):
        body = (b"file %06d " % i) * (size // 12 + 1)
        with open(os.path.join(directory, "F%06d.TXT" % i), "wb") as f:
            f.write(body[:size])


def stored_dir(host_dir):
    """The directory as the program shows and stores it: DOS form, "\\" at
    the end."""
    return morvenv.dos(host_dir).rstrip("\\") + "\\"


def crc_text(data):
    return "%08X" % zlib.crc32(data)


def records(install):
    """[(crc, name, member date, run date, position, length, path)]."""
    dat = install.cat("MORV.DAT")
    pth = install.cat("MORV.PTH")
    assert len(dat) % 38 == 0, len(dat)
    out = []
    for off in range(0, len(dat), 38):
        r = dat[off:off + 38]
        pos, length = struct.unpack("<ih", r[32:38])
        out.append((r[0:8].decode("latin-1"), r[8:20].decode("latin-1"),
                    r[20:26].decode("latin-1"), r[26:32].decode("latin-1"),
                    pos, length, pth[pos - 1:pos - 1 + length].decode("latin-1")))
    return out


def encode_record(crc, name, mdate, rdate, pos, length):
    pad = lambda s, n: s.encode("latin-1")[:n].ljust(n, b" ")
    return (pad(crc, 8) + pad(name, 12) + pad(mdate, 6) + pad(rdate, 6) +
            struct.pack("<ih", pos, length))


def today_mmddyy():
    return time.strftime("%m%d%y")


def wait_for(predicate, proc=None):
    """Waits until predicate() holds (or the process has ended); the state
    waited for, not a time, is what a test then asserts on."""
    while not predicate():
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.005)
    return True


def start(install, args=(), **kw):
    """Starts morvdbb without a terminal; returns the Popen."""
    return subprocess.Popen([install.morvdbb, *args], cwd=install.workdir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, **kw)


def start_held(install, args=(), records=20):
    """Starts a long run and stops it (SIGSTOP) once it has opened every run
    file (the run log exists) and written that many more records. Returns
    the Popen, or None when the run ended before it could be held."""
    log = os.path.join(install.workdir, "MORV-DBB.LOG")
    if os.path.exists(log):
        os.remove(log)
    dat = os.path.join(install.catdir, "MORV.DAT")
    base = os.path.getsize(dat) if os.path.exists(dat) else 0
    p = start(install, args)
    if not wait_for(lambda: os.path.exists(log) and
                    os.path.getsize(dat) >= base + 38 * records, p):
        p.communicate()
        return None
    os.kill(p.pid, signal.SIGSTOP)
    if p.poll() is not None:
        return None
    return p

"""Fixtures shared by the driver's end-to-end tests: collections of plain
files, the decoding of MORV.DAT / MORV.PTH, and runs held at a known point."""
import os
import signal
import struct
import subprocess
import time
import zlib

import morvenv

try:
    import catcheck
except ImportError:  # the checker lives beside the index code
    catcheck = None


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def plain_files(directory, files):
    """files: {name: bytes}; writes them and returns the directory."""
    for name, data in files.items():
        write(os.path.join(directory, name), data)
    return directory


CATALOGUE = ("MORV.NDX", "MORV.DAT", "MORV.PTH")
# The extended catalogue and the journal files SQLite keeps beside it.
EXTENDED = ("MORV.DB", "MORV.DB-wal", "MORV.DB-shm", "MORV.DB-journal")


def remove_catalogue(install):
    """Deletes the catalogue files of an install (read-only ones too) and
    its extended catalogue, so that the next run starts a new catalogue."""
    for n in CATALOGUE + EXTENDED:
        p = os.path.join(install.catdir, n)
        if os.path.exists(p):
            os.chmod(p, 0o644)
            os.remove(p)


def many_files(directory, n, size=64):
    """n distinct plain files of a given size."""
    os.makedirs(directory, exist_ok=True)
    for i in range(n):
        body = (b"file %06d " % i) * (size // 12 + 1)
        with open(os.path.join(directory, "F%06d.TXT" % i), "wb") as f:
            f.write(body[:size])


stored_dir = morvenv.stored_dir


def crc_text(data):
    return "%08X" % zlib.crc32(data)


records = morvenv.records


def encode_record(crc, name, mdate, rdate, pos, length):
    pad = lambda s, n: s.encode("latin-1")[:n].ljust(n, b" ")
    return (pad(crc, 8) + pad(name, 12) + pad(mdate, 6) + pad(rdate, 6) +
            struct.pack("<ih", pos, length))


def check_plain_catalogue(tc, install, collections, dates, copies=1):
    """Asserts the catalogue of runs over directories of plain files
    (collections: [(host directory, {name: bytes})]), copies runs in all:
    every file above 10 bytes catalogued copies times, MORV.DAT exactly the
    38-byte records (CRC of the whole file, the name blank-padded, the run
    date as member date and run date, the path's place and length), MORV.PTH
    exactly the paths back to back, and with the checker every key its
    record's CRC text + a suffix of 4 digits, one key per record. dates: the
    run dates that may stand in a record (a run may pass midnight). Returns
    the records."""
    catalogued = {stored_dir(d) + n: (n, data) for d, files in collections
                  for n, data in files.items() if len(data) > 10}
    recs = records(install)
    tc.assertEqual(sorted(r[6] for r in recs), sorted(list(catalogued) * copies))
    want_dat, want_pth, pos = b"", b"", 1
    for _, _, _, rdate, _, _, path in recs:
        name, data = catalogued[path]
        tc.assertIn(rdate, dates)
        want_dat += encode_record(crc_text(data), name, rdate, rdate, pos,
                                  len(path.encode("latin-1")))
        want_pth += path.encode("latin-1")
        pos += len(path.encode("latin-1"))
    tc.assertEqual(install.cat("MORV.DAT"), want_dat)
    tc.assertEqual(install.cat("MORV.PTH"), want_pth)
    if catcheck is not None:
        tc.assertEqual(catcheck.check(install.catdir), [])
        keys = [(k.decode("latin-1"), v) for k, v in catcheck.keys(install.catdir)]
        tc.assertEqual(sorted(v for _, v in keys), list(range(1, len(recs) + 1)))
        for key, value in keys:
            tc.assertRegex(key, r"^[0-9A-F]{8}\d{4}$")
            tc.assertLessEqual(int(key[8:]), 1000)
            tc.assertEqual(key[:8], recs[value - 1][0])
    return recs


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

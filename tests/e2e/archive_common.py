"""Fixtures shared by the archive end-to-end tests: a collection directory
in a temporary install, one build run over it, and the catalogue and run
log it leaves, decoded."""
import os
import re
import unittest

import catcheck
import morvenv


def records(install):
    """[(crc, name, member date, path)] in record order (names without
    their blank padding); [] when no catalogue was written."""
    try:
        recs = morvenv.records(install)
    except FileNotFoundError:
        return []
    return [(r[0], r[1].rstrip(" "), r[2], r[6]) for r in recs]


class ArchiveRun(unittest.TestCase):
    """Each test gets an install and a collection directory FILES."""

    def setUp(self):
        if not morvenv.MORVDBB or not os.path.exists(morvenv.MORVDBB):
            self.skipTest("morvdbb not built")
        self.install = morvenv.Install()
        self.files = os.path.join(self.install.root, "FILES")
        os.makedirs(self.files)

    def tearDown(self):
        self.install.cleanup()

    def put(self, name, data):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def stored(self, name):
        """The path of a collection file as the program stores it."""
        return morvenv.stored_dir(self.files) + name

    def build(self, args=(), env=None, directories=None):
        self.install.configure(directories or [self.files])
        proc = self.install.run(args, env=env)
        # 1 when the run met problems (its log names some), else 0; the
        # summary on standard error counts the problem lines.
        self.assertEqual(proc.returncode, morvenv.ended_status(self.install),
                         proc.stderr.decode("latin-1")[-3000:])
        problems = len(morvenv.problem_lines(self.install.runlog()))
        self.assertEqual(morvenv.summary(proc.stderr.decode("latin-1"))[2], problems)
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        self.assertNotIn(b"runtime error", proc.stderr)
        self.proc = proc
        # Whatever the archives held, the catalogue files stay sound.
        self.assertEqual(catcheck.check(self.install.catdir), [])
        return records(self.install)

    def log(self):
        return self.install.runlog().decode("latin-1").split("\r\n")[:-1]

    def screen(self):
        return self.proc.stdout.decode("utf-8", "replace")

    def counters(self):
        """(Files, Members) as the status area shows them at the end."""
        found = re.search(r"Files: +(-?\d+) +Members: +(-?\d+)", self.screen())
        self.assertIsNotNone(found, self.screen())
        return int(found.group(1)), int(found.group(2))


def crc16(data):
    """The CRC-16 of ARC, LZH and ZOO (polynomial A001h, reflected, from 0)."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def zoo_archive(members, dos_date=0x5E24, dos_time=0x8000):
    """A ZOO archive (Debian has no zoo program) of stored members, given as
    (name, content) with "/" between folders, laid out as ZOO 2.10 writes
    it: the archive header, then a chain of directory entries, each
    followed by its variable part and its data, and an entry whose next
    is 0 at the end."""
    import struct
    magic = 0xFDC4A7DC
    out = bytearray(b"ZOO 2.10 Archive.\x1a".ljust(20, b"\0"))
    out += struct.pack("<IIi", magic, 42, -42) + b"\x02\x01" + bytes(8)
    for name, content in members:
        folders, _, base = name.rpartition("/")
        base, folders = base.encode("latin-1"), folders.encode("latin-1")
        var = bytes([len(base), len(folders)]) + base + folders + bytes(9)
        at = len(out)
        data_at = at + 56 + len(var)
        entry = struct.pack("<IBBIIHHHIIBBBBIH", magic, 2, 0, data_at + len(content), data_at,
                            dos_date, dos_time, crc16(content), len(content), len(content),
                            2, 1, 0, 0, 0, 0)
        entry += base[:12].ljust(13, b"\0") + struct.pack("<HBH", len(var), 0, 0)
        assert len(entry) == 56
        out += entry + var + content
    out += struct.pack("<I", magic) + bytes(47)
    return bytes(out)

"""Fixtures shared by the archive end-to-end tests: a collection directory
in a temporary install, one build run over it, and the catalogue and run
log it leaves, decoded."""
import os
import struct
import unittest

import morvenv


def records(install):
    """[(crc, name, member date, path)] in record order."""
    try:
        dat = install.cat("MORV.DAT")
        pth = install.cat("MORV.PTH")
    except FileNotFoundError:
        return []
    out = []
    for off in range(0, len(dat) - len(dat) % 38, 38):
        r = dat[off:off + 38]
        pos, length = struct.unpack("<ih", r[32:38])
        out.append((r[0:8].decode("latin-1"), r[8:20].decode("latin-1").rstrip(" "),
                    r[20:26].decode("latin-1"),
                    pth[pos - 1:pos - 1 + length].decode("latin-1")))
    return out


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
        return morvenv.dos(self.files).rstrip("\\") + "\\" + name

    def build(self, args=(), env=None, directories=None):
        self.install.configure(directories or [self.files])
        proc = self.install.run(args, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode("latin-1")[-3000:])
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        self.assertNotIn(b"runtime error", proc.stderr)
        self.proc = proc
        return records(self.install)

    def log(self):
        return self.install.runlog().decode("latin-1").split("\r\n")[:-1]

    def screen(self):
        return self.proc.stdout.decode("utf-8", "replace")

"""Reading ahead changes nothing a run gives: a seeded build over a mixed
collection writes the same MORV.NDX, MORV.DAT and MORV.PTH, the same run
log and the same final screen whether the next files are read ahead by
worker threads (MORV_READ_AHEAD=2, 8) or the run loop reads every file
itself (MORV_READ_AHEAD=0)."""
import fcntl
import os
import random
import re
import shutil
import sqlite3
import time
import unittest
import zipfile

import morvenv
import zipcraft
from zipcraft import Member

from archive_common import ArchiveRun, zoo_archive

# Files changed less than this before they are read ahead are read by the
# run loop itself (time stamps advance in steps): the collection is left
# to settle first, so that the runs with workers take their results.
SETTLE_SECONDS = 2.2


def stored_zip(path, members):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, (1996, 7, 8, 9, 10, 12)), data)


class ReadAhead(ArchiveRun):
    def make_collection(self):
        rnd = random.Random(20240611)
        second = os.path.join(self.install.root, "MORE")
        os.makedirs(second)
        for i in range(40):
            n = rnd.randrange(1, 60)
            stored_zip(os.path.join(self.files, "A%02d.ZIP" % i),
                       [("M%03d.TXT" % m, rnd.randbytes(rnd.randrange(20, 3000)))
                        for m in range(n)])
        # More members than the member table holds, over many read blocks,
        # one with folders in its name.
        stored_zip(os.path.join(self.files, "LARGE.ZIP"),
                   [("DIR/L0000.BIN", b"in a folder")] +
                   [("L%04d.BIN" % m, rnd.randbytes(200)) for m in range(1, 1500)])
        for i in range(40):
            self.put("P%02d.DAT" % i, rnd.randbytes(rnd.randrange(11, 40000)))
        self.put("BIG.BIN", rnd.randbytes(9 << 20))
        self.put("TINY.TXT", b"0123456789")  # 10 bytes: passed over
        self.put("SFX.EXE", zipcraft.archive([Member("S1.TXT", b"one"), Member("S2.TXT", b"two")],
                                             prefix=b"MZ" + rnd.randbytes(3000)))
        self.put("TOOL.EXE", b"MZ" + rnd.randbytes(5000))
        damaged = bytearray(zipcraft.archive([Member("D%d.TXT" % i, b"d" * 50) for i in range(5)]))
        damaged[90:94] = b"XXXX"
        self.put("DAMAGED.ZIP", bytes(damaged))
        self.put("NOTZIP.ZIP", rnd.randbytes(4000))
        self.put("LOCKED.ZIP", zipcraft.archive([Member("L.TXT", b"locked")]))
        self.put("STREAM.ZIP", zipcraft.archive([Member("T.TXT", b"cut")])[:-22])
        for i in range(30):
            with open(os.path.join(second, "Q%02d.DAT" % i), "wb") as f:
                f.write(rnd.randbytes(rnd.randrange(11, 5000)))
        stored_zip(os.path.join(second, "B.ZIP"), [("B.TXT", b"b" * 100)])
        time.sleep(SETTLE_SECONDS)
        return [self.files, second]

    def run_with(self, workers, directories, args=(), start=None):
        """A run over directories with that many workers, from an empty
        catalogue or from the files of the directory start."""
        for f in os.listdir(self.install.catdir):
            os.remove(os.path.join(self.install.catdir, f))
        for f in os.listdir(start) if start else ():
            shutil.copy2(os.path.join(start, f), os.path.join(self.install.catdir, f))
        env = dict(os.environ, MORV_TEST_SEED="5", MORV_READ_AHEAD=str(workers))
        self.build(args=args, env=env, directories=directories)
        self.assertNotIn(b"ThreadSanitizer", self.proc.stderr)
        out = {name: self.install.cat(name) for name in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        out["log"] = self.install.runlog()
        # The clock times of the run's start and end are its own.
        out["screen"] = re.sub(r"\d\d:\d\d:\d\d", "hh:mm:ss", self.screen())
        out["summary"] = morvenv.summary(self.proc.stderr.decode("latin-1"))
        out["rows"] = self.database_rows()
        return out

    def database_rows(self):
        """MORV.DB's rows, but for the clock times of its runs."""
        db = sqlite3.connect(os.path.join(self.install.catdir, "MORV.DB"))
        try:
            return [db.execute("SELECT * FROM files ORDER BY id").fetchall(),
                    db.execute("SELECT * FROM records ORDER BY record_number").fetchall(),
                    db.execute("SELECT * FROM record_spans ORDER BY 1, 2").fetchall(),
                    db.execute("SELECT id, options, files, members, pdupes, unchanged_files,"
                               " changed_files, new_files, gone_files, outcome, records_before"
                               " FROM runs ORDER BY id").fetchall()]
        finally:
            db.close()

    def test_workers_change_nothing_the_run_gives(self):
        directories = self.make_collection()
        with open(os.path.join(self.files, "LOCKED.ZIP"), "rb") as holder:
            fcntl.flock(holder, fcntl.LOCK_EX | fcntl.LOCK_NB)
            alone = self.run_with(0, directories)
            for workers in (2, 8):
                ahead = self.run_with(workers, directories)
                for part in alone:
                    self.assertEqual(ahead[part], alone[part],
                                     "%s differs with %d workers" % (part, workers))
        # The run met what the collection holds.
        log = alone["log"].decode("latin-1")
        for line in ("LOCKED.ZIP - locked by another program",
                     "NOTZIP.ZIP - was NOT a .ZIP file or was damaged!",
                     "LARGE.ZIP stored with PATH information."):
            self.assertIn(line, log)
        files, members, problems = alone["summary"]
        self.assertGreater(members, 1500 + 40 + 40)

    def test_workers_change_nothing_an_update_run_gives(self):
        """An update run reads ahead the files it will open (new and changed
        ones) and gives what it gives without workers: catalogue files,
        MORV.DB's rows, log, screen and counts."""
        directories = self.make_collection()
        self.run_with(0, directories)
        before = os.path.join(self.install.root, "BEFORE")
        shutil.copytree(self.install.catdir, before)
        rnd = random.Random(11)
        for i in range(0, 40, 4):  # changed
            stored_zip(os.path.join(self.files, "A%02d.ZIP" % i),
                       [("N%03d.TXT" % m, rnd.randbytes(300)) for m in range(5)])
        for i in range(40, 60):  # new
            stored_zip(os.path.join(self.files, "A%02d.ZIP" % i),
                       [("M%03d.TXT" % m, rnd.randbytes(200)) for m in range(7)])
            self.put("P%02d.DAT" % i, rnd.randbytes(rnd.randrange(11, 9000)))
        os.remove(os.path.join(self.files, "P03.DAT"))  # gone
        time.sleep(SETTLE_SECONDS)
        alone = self.run_with(0, directories, start=before)
        for workers in (2, 8):
            ahead = self.run_with(workers, directories, start=before)
            for part in alone:
                self.assertEqual(ahead[part], alone[part],
                                 "%s differs with %d workers" % (part, workers))
        unchanged, changed, new, gone = alone["rows"][3][-1][5:9]
        self.assertEqual((changed, new, gone), (10, 40, 1))
        self.assertGreater(unchanged, 60)

    def test_workers_change_nothing_a_tested_run_gives(self):
        """With T the workers test the archives ahead: the catalogue, the
        log (members' lines among them) and the screen are those of the
        run that tests every archive itself."""
        directories = self.make_collection()
        rnd = random.Random(7)
        methods = [zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA, zipfile.ZIP_STORED]
        for i in range(24):
            path = os.path.join(self.files, "C%02d.ZIP" % i)
            with zipfile.ZipFile(path, "w", methods[i % 4]) as z:
                for m in range(rnd.randrange(1, 8)):
                    z.writestr(zipfile.ZipInfo("C%d.TXT" % m, (1997, 1, 2, 3, 4, 6)),
                               (b"text %d " % m) * rnd.randrange(10, 3000))
            if i % 5 == 0:  # a byte of the last member's data changed
                data = bytearray(open(path, "rb").read())
                data[data.rfind(b"PK\x01\x02") - 8] ^= 0x40
                open(path, "wb").write(bytes(data))
        # Archives of another format, tested by the run loop's own thread
        # (also when named .ZIP, after the ZIP test a worker made).
        for i in range(8):
            members = [("Z%d.TXT" % m, rnd.randbytes(rnd.randrange(20, 4000))) for m in range(3)]
            data = bytearray(zoo_archive(members))
            if i % 3 == 0:  # a byte of the first member's data changed
                data[data.find(members[0][1]) + 5] ^= 0x40
            self.put("Z%02d.%s" % (i, "ZIP" if i % 2 else "ZOO"), bytes(data))
        time.sleep(SETTLE_SECONDS)
        alone = self.run_with(0, directories, ("T",))
        for workers in (2, 8):
            ahead = self.run_with(workers, directories, ("T",))
            for part in alone:
                self.assertEqual(ahead[part], alone[part],
                                 "%s differs with %d workers" % (part, workers))
        log = alone["log"].decode("latin-1")
        self.assertEqual(log.count("C00.ZIP - was NOT a .ZIP file or was damaged!"), 1)
        self.assertIn("C00.ZIP(", log)
        for name in ("Z00.ZOO", "Z03.ZIP", "Z06.ZOO"):
            self.assertIn(name + " - was NOT a .ZIP file or was damaged!\r\n", log)
            self.assertIn(name + "(Z0.TXT) CRC-16 wrong: ", log)
        self.assertNotIn("Z01.ZIP - was NOT", log)


if __name__ == "__main__":
    unittest.main()

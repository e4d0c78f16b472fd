"""Files the collectors cannot open or read cost only themselves: the run
log names the file and the reason, and the run goes on."""
import fcntl
import os
import unittest

import zipcraft
from zipcraft import Member

from archive_common import ArchiveRun


class Unreadable(ArchiveRun):
    def test_locked_archive(self):
        self.put("LOCKED.ZIP", zipcraft.archive([Member("L.TXT", b"locked")]))
        self.put("OPEN.ZIP", zipcraft.archive([Member("O.TXT", b"open")]))
        self.put("SFX.EXE", zipcraft.archive([Member("S.TXT", b"sfx")], prefix=b"MZ" * 100))
        holders = []
        for name in ("LOCKED.ZIP", "SFX.EXE"):
            f = open(os.path.join(self.files, name), "rb")
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            holders.append(f)
        try:
            recs = self.build()
        finally:
            for f in holders:
                f.close()
        # A self-extracting program is read without asking for a lock.
        self.assertEqual(sorted(r[1] for r in recs), ["O.TXT", "S.TXT"])
        self.assertEqual(self.log(), ["*** Cannot read " + self.stored("LOCKED.ZIP") +
                                      " - locked by another program"])


if __name__ == "__main__":
    unittest.main()

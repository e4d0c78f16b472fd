"""ZIP archives inside ZIP archives: extraction into MORV.TMP, the
decorated paths, the pass's run log lines, and names that try to leave the
scratch directory."""
import os
import unittest

import zipcraft
from zipcraft import Member

from archive_common import ArchiveRun

ERR = " - was NOT a .ZIP file or was damaged!"


class Nested(ArchiveRun):
    def test_three_members_one_of_crc_zero_and_a_lower_case_zip(self):
        inner = zipcraft.archive([Member("I1.TXT", b"one"), Member("EMPTY.TXT", b""),
                                  Member("SUB/I2.TXT", b"two"), Member("I3.TXT", b"three")])
        self.put("OUTER.ZIP", zipcraft.archive([
            Member("A.TXT", b"a"), Member("INNER.ZIP", inner), Member("INNER.zip", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual(sorted((r[1], r[3]) for r in recs), sorted([
            ("A.TXT", outer), ("INNER.zip", outer),
            ("I1.TXT", "(INNER.ZIP) " + outer), ("I2.TXT", "(INNER.ZIP) " + outer),
            ("I3.TXT", "(INNER.ZIP) " + outer)]))
        self.assertEqual(self.log(), [outer + " stored with PATH information."])
        self.assertFalse(os.path.exists(os.path.join(self.install.workdir, "MORV.TMP")))
        # One file; the three rows listed and the three appended.
        self.assertEqual(self.counters(), (1, 6))

    def test_scratch_directory_left_by_an_earlier_run(self):
        scratch = os.path.join(self.install.workdir, "MORV.TMP")
        os.makedirs(os.path.join(scratch, "OLD"))
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        self.put("OUTER.ZIP", zipcraft.archive([Member("INNER.ZIP", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual([(r[1], r[3]) for r in recs], [("I1.TXT", "(INNER.ZIP) " + outer)])
        self.assertEqual(self.log(), ["Could not create MORV.TMP",
                                      "ZIP INNER.ZIP within " + outer + " NOT Processed!"])
        self.assertFalse(os.path.exists(scratch))

    def test_plain_file_named_like_the_scratch_directory_is_kept(self):
        scratch = os.path.join(self.install.workdir, "MORV.TMP")
        with open(scratch, "wb") as f:
            f.write(b"the user's own file")
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        self.put("OUTER.ZIP", zipcraft.archive([Member("A.TXT", b"a"),
                                                Member("INNER.ZIP", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual([(r[1], r[3]) for r in recs], [("A.TXT", outer)])
        self.assertEqual(self.log(), [
            "Could not create MORV.TMP",
            "ZIP INNER.ZIP within " + outer + " NOT Processed!",
            "*** ERROR in " + outer + "(INNER.ZIP)" + ERR,
            "Could not delete MORV.TMP",
            "Check config & subdir"])
        self.assertTrue(os.path.isfile(scratch))
        with open(scratch, "rb") as f:
            self.assertEqual(f.read(), b"the user's own file")

    def test_directory_of_another_case_is_not_the_scratch_directory(self):
        theirs = os.path.join(self.install.workdir, "morv.tmp")
        os.makedirs(theirs)
        with open(os.path.join(theirs, "MINE.TXT"), "wb") as f:
            f.write(b"mine")
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        self.put("OUTER.ZIP", zipcraft.archive([Member("INNER.ZIP", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual([(r[1], r[3]) for r in recs], [("I1.TXT", "(INNER.ZIP) " + outer)])
        self.assertEqual(self.log(), [])
        self.assertEqual(os.listdir(theirs), ["MINE.TXT"])
        self.assertFalse(os.path.exists(os.path.join(self.install.workdir, "MORV.TMP")))

    def test_link_named_like_the_scratch_directory_is_not_followed(self):
        elsewhere = os.path.join(self.install.root, "ELSEWHERE")
        os.makedirs(elsewhere)
        theirs = zipcraft.archive([Member("THEIRS.TXT", b"theirs")])
        zipcraft.write(os.path.join(elsewhere, "INNER.ZIP"), theirs)
        os.symlink(elsewhere, os.path.join(self.install.workdir, "MORV.TMP"))
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        self.put("OUTER.ZIP", zipcraft.archive([Member("INNER.ZIP", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual(recs, [])
        self.assertIn("*** ERROR in " + outer + "(INNER.ZIP)" + ERR, self.log())
        self.assertEqual(os.listdir(elsewhere), ["INNER.ZIP"])
        with open(os.path.join(elsewhere, "INNER.ZIP"), "rb") as f:
            self.assertEqual(f.read(), theirs)

    def test_zip_inside_a_nested_archive_names_the_outer_archive(self):
        deep = zipcraft.archive([Member("DEEP.TXT", b"deep")])
        inner = zipcraft.archive([Member("I1.TXT", b"one"), Member("DEEPER.ZIP", deep)])
        self.put("OUTER.ZIP", zipcraft.archive([Member("INNER.ZIP", inner)]))
        recs = self.build()
        outer = self.stored("OUTER.ZIP")
        self.assertEqual([r[1] for r in recs], ["I1.TXT"])
        self.assertEqual(self.log(), ["*** ERROR in " + outer + "(DEEPER.ZIP)" + ERR])

    def test_damaged_nested_archive(self):
        self.put("OUTER.ZIP", zipcraft.archive([Member("BAD.ZIP", b"no archive here"),
                                                Member("OK.TXT", b"ok")]))
        recs = self.build()
        self.assertEqual([r[1] for r in recs], ["OK.TXT"])
        self.assertEqual(self.log(), ["*** ERROR in " + self.stored("OUTER.ZIP") + "(BAD.ZIP)" + ERR])

    def test_row_limit_while_appending(self):
        inner = zipcraft.archive([Member("I%d.TXT" % i, b"inner %d" % i) for i in range(3)])
        cases = {"N698.ZIP": (698, 1), "N699.ZIP": (699, 0), "N696.ZIP": (696, 3)}
        for name, (before, _) in cases.items():
            members = [Member("F%d" % i, b"", crc=i + 1) for i in range(before)]
            self.put(name, zipcraft.archive(members + [Member("INNER.ZIP", inner)]))
        recs = self.build()
        log = self.log()
        for name, (_, appended) in cases.items():
            with self.subTest(name):
                nested = [r for r in recs if r[3] == "(INNER.ZIP) " + self.stored(name)]
                self.assertEqual(len(nested), appended)
                limit = ("More than  700  Zipfile members found in " + self.stored(name) +
                         " - excess not processed.")
                self.assertEqual(limit in log, appended < 3)

    def test_missing_unzip_is_said_once(self):
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        for n in ("ONE.ZIP", "TWO.ZIP"):
            self.put(n, zipcraft.archive([Member("INNER.ZIP", inner), Member(n + ".TXT", b"x")]))
        env = dict(os.environ, PATH=os.path.join(self.install.root, "no-such-dir"))
        recs = self.build(env=env)
        self.assertEqual(sorted(r[1] for r in recs), ["ONE.ZIP.TXT", "TWO.ZIP.TXT"])
        log = self.log()
        self.assertEqual(len(log), 1, log)
        self.assertTrue(log[0].startswith("Cannot run unzip"), log)

    def test_hostile_nested_names_stay_in_the_scratch_directory(self):
        inner = zipcraft.archive([Member("I1.TXT", b"one")])
        tag = os.path.basename(self.install.root)
        canary = os.path.join(self.install.root, "CANARY")
        names = ["../%s-UP1.ZIP" % tag, "../../%s-UP2.ZIP" % tag,
                 "/tmp/%s-ABS.ZIP" % tag, "A B.ZIP",
                 "$(touch %s).ZIP" % canary, "`touch %s`.ZIP" % canary,
                 "Q\"U'O;TE|&.ZIP", "..\\..\\%s-BACK.ZIP" % tag, "*.ZIP", "?.ZIP",
                 "[A].ZIP", "-x.ZIP", "-d.ZIP"]
        self.put("OUTER.ZIP", zipcraft.archive([Member(n, inner) for n in names]))
        self.install.configure([self.files])
        before = self.snapshot()
        recs = self.build()
        self.assertFalse(os.path.exists(canary))
        self.assertEqual(self.snapshot(), before)
        parent = os.path.dirname(self.install.root)
        for leak in os.listdir(parent):
            self.assertFalse(leak.startswith(tag + "-"), leak)
        self.assertFalse(os.path.exists("/tmp/%s-ABS.ZIP" % tag))
        # Whatever unzip could extract under its own name was listed with
        # the decorated path.
        for r in recs:
            self.assertTrue(r[3].endswith(") " + self.stored("OUTER.ZIP")), r)

    def snapshot(self):
        """Every path under the install but the catalogue and the log."""
        out = set()
        for d, subdirs, files in os.walk(self.install.root):
            for f in files + subdirs:
                p = os.path.join(d, f)
                if not p.startswith(self.install.catdir) and not p.endswith("MORV-DBB.LOG"):
                    out.add(p)
        return out


if __name__ == "__main__":
    unittest.main()

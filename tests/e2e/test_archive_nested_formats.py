"""Archives nested in archives of every format, made by Debian's archivers
(arj, lha, 7zz, arc, zip, gzip): a ZIP in an ARJ, an ARJ in a ZIP (named
.ARJ and named .ZIP), an LZH in a 7z, a gzip file in a ZIP, three levels of
mixed formats, an ARJ named .DAT stored in a ZIP found by its bytes. Each member's row
carries the CRC-32 of its content and the decorated archive path; a loop
and a damaged nested archive are logged, never a crash; members no decoder
reads are named; morvfind --members and --contained see the same nested
members as the build run."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

import morvenv
import zipquine
from archive_common import ArchiveRun

TOOLS = ("arj", "lha", "7zz", "arc", "zip", "gzip")


def crc(data):
    return "%08X" % zlib.crc32(data)


def row_name(stored):
    return stored.split("/")[-1][:12]


class NestedFormats(ArchiveRun):
    def setUp(self):
        missing = [t for t in TOOLS if not shutil.which(t)]
        if missing:
            self.skipTest("archivers missing: " + " ".join(missing))
        super().setUp()

    def pack(self, argv_of, content):
        """The bytes of an archive of content ({name: bytes}) made in a
        scratch directory by argv_of(names)."""
        src = tempfile.mkdtemp(dir=self.install.root)
        for n, data in content.items():
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
        subprocess.run(argv_of(list(content)), cwd=src, check=True, capture_output=True)
        made = [p for p in os.listdir(src) if p.upper().startswith("OUT") or p.endswith(".OUT")]
        with open(os.path.join(src, made[0]), "rb") as f:
            data = f.read()
        shutil.rmtree(src)
        return data

    def arj(self, content):
        return self.pack(lambda n: ["arj", "a", "-y", "OUT.ARJ"] + n, content)

    def lzh(self, content):
        return self.pack(lambda n: ["lha", "a", "OUT.LZH"] + n, content)

    def seven(self, content):
        return self.pack(lambda n: ["7zz", "a", "-bd", "OUT.7Z"] + n, content)

    def arc(self, content):
        return self.pack(lambda n: ["arc", "a", "OUT.ARC"] + n, content)

    def zip(self, content):
        return self.pack(lambda n: ["zip", "-q", "OUT.ZIP"] + n, content)

    def collection(self):
        """Puts the collection; returns {file: [(crc, row name, path)]}, the
        rows each file must give, ground truth from the contents."""
        text = {"A.TXT": b"alpha " * 300, "B.BIN": bytes(range(256)) * 9}
        deep = {"DEEP.TXT": b"three levels down\n" * 40}
        docs = {"D.TXT": b"docs d " * 200, "E.TXT": b"e" * 5000}
        inner_zip = self.zip(text)
        inner_arj = self.arj({"C.TXT": b"c in an arj " * 100})
        lzh = self.lzh(docs)
        low_arc = self.arc(deep)
        mid_7z = self.seven({"LOW.ARC": low_arc, "MID.TXT": b"mid " * 64})
        game_dat = self.arj({"LEVEL.MAP": b"map" * 333})
        notes_gz = self.pack(lambda n: ["gzip", "-k", "-S", ".OUT"] + n, {"NOTES.TXT": b"notes\n" * 99})
        files = {
            "PACK.ARJ": self.arj({"INNER.ZIP": inner_zip, "X.TXT": b"x" * 77}),
            "NAMEDARJ.ZIP": self.zip({"DATA.ARJ": inner_arj, "Y.TXT": b"y" * 88}),
            "ARJASZIP.ZIP": self.zip({"ARJ.ZIP": inner_arj}),
            "PACK.7Z": self.seven({"DOCS.LZH": lzh, "README.TXT": b"read me\n" * 9}),
            # GAME.DAT is stored (zip -n): its bytes are at hand, and show an ARJ.
            "TOP.ZIP": self.pack(lambda n: ["zip", "-q", "-n", ".DAT", "OUT.ZIP"] + n,
                                 {"MID.7Z": mid_7z, "GAME.DAT": game_dat, "NOTES.GZ": notes_gz}),
        }
        for name, data in files.items():
            self.put(name, data)
        s = self.stored
        want = {
            "PACK.ARJ": [(crc(files["PACK.ARJ"]), "PACK.ARJ", s("PACK.ARJ")),
                         (crc(b"x" * 77), "X.TXT", s("PACK.ARJ"))]
            + [(crc(d), n, "(INNER.ZIP) " + s("PACK.ARJ")) for n, d in text.items()],
            "NAMEDARJ.ZIP": [(crc(inner_arj), "DATA.ARJ", s("NAMEDARJ.ZIP")),
                             (crc(b"y" * 88), "Y.TXT", s("NAMEDARJ.ZIP")),
                             (crc(b"c in an arj " * 100), "C.TXT",
                              "(DATA.ARJ) " + s("NAMEDARJ.ZIP"))],
            # A member named .ZIP gives no row of its own, whatever it holds.
            "ARJASZIP.ZIP": [(crc(b"c in an arj " * 100), "C.TXT",
                              "(ARJ.ZIP) " + s("ARJASZIP.ZIP"))],
            "PACK.7Z": [(crc(files["PACK.7Z"]), "PACK.7Z", s("PACK.7Z")),
                        (crc(lzh), "DOCS.LZH", s("PACK.7Z")),
                        (crc(b"read me\n" * 9), "README.TXT", s("PACK.7Z"))]
            + [(crc(d), n, "(DOCS.LZH) " + s("PACK.7Z")) for n, d in docs.items()],
            "TOP.ZIP": [(crc(mid_7z), "MID.7Z", s("TOP.ZIP")),
                        (crc(game_dat), "GAME.DAT", s("TOP.ZIP")),
                        (crc(low_arc), "LOW.ARC", "(MID.7Z) " + s("TOP.ZIP")),
                        (crc(b"mid " * 64), "MID.TXT", "(MID.7Z) " + s("TOP.ZIP")),
                        (crc(deep["DEEP.TXT"]), "DEEP.TXT", "(LOW.ARC) (MID.7Z) " + s("TOP.ZIP")),
                        (crc(b"map" * 333), "LEVEL.MAP", "(GAME.DAT) " + s("TOP.ZIP")),
                        (crc(notes_gz), "NOTES.GZ", s("TOP.ZIP")),
                        (crc(b"notes\n" * 99), "NOTES.TXT", "(NOTES.GZ) " + s("TOP.ZIP"))],
        }
        return want

    def rows_of(self, recs, name):
        """The rows whose archive path ends with the file's stored path."""
        return sorted((r[0], r[1], r[3]) for r in recs if r[3].endswith(self.stored(name)))

    def test_members_of_nested_archives_of_every_format(self):
        want = self.collection()
        for args in ((), ("T",)):
            for f in os.listdir(self.install.catdir):
                os.remove(os.path.join(self.install.catdir, f))
            with self.subTest(args=args):
                recs = self.build(args=args)
                for name, rows in want.items():
                    self.assertEqual(self.rows_of(recs, name), sorted(rows), name)
                self.assertEqual(morvenv.problem_lines(self.install.runlog()), [])
                self.assertEqual([n for n in os.listdir(self.install.workdir)
                                  if n.upper().endswith(".TMP")], [])
        self.check_morvfind(want)

    def find(self, *args):
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir,
                               "--json", *args], capture_output=True,
                              cwd=self.install.workdir, timeout=300)
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        self.assertNotIn(b"runtime error", proc.stderr)
        return proc

    def check_morvfind(self, want):
        """morvfind lists an uploaded copy of each file as the run did: the
        same members, each found where the catalogue holds it."""
        for name, rows in want.items():
            with self.subTest(morvfind=name):
                up = os.path.join(self.install.workdir, "upload-" + name.lower())
                shutil.copy(os.path.join(self.files, name), up)
                proc = self.find("--members", up)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                members = json.loads(proc.stdout)["members"]
                # morvfind lists the members; an archive of another format's
                # whole-file row is the file itself, not among them.
                member_rows = [r for r in rows if r[2] != self.stored(name) or r[1] != name]
                self.assertEqual(sorted((m["crc"], m["name"]) for m in members),
                                 sorted((c, n) for c, n, _ in member_rows))
                for m in members:
                    paths = {c["path"] for c in m["copies"]}
                    held = {p for c, n, p in member_rows if (c, n) == (m["crc"], m["name"])}
                    self.assertTrue(held <= paths, (m, held))
                proc = self.find("--contained", up)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                holders = {a["path"]: a["all"] for a in json.loads(proc.stdout)["archives"]}
                self.assertTrue(holders.get(self.stored(name)), holders)
                os.remove(up)

    def test_a_loop_and_a_damaged_nested_archive_are_logged(self):
        quine = zipquine.quine()
        good = self.arj({"F1.TXT": b"first " * 50, "F2.TXT": b"second " * 50})
        # The second file header's CRC made wrong: the main header stays valid.
        second = good.index(b"\x60\xea", good.index(b"\x60\xea", 2) + 2)
        bad = bytearray(good)
        bad[second + 12] ^= 0xFF
        self.put("LOOP.ARJ", self.arj({"QUINE.ZIP": quine, "OK.TXT": b"ok" * 20}))
        self.put("HOLDS.ZIP", self.zip({"BAD.ARJ": bytes(bad), "Z.TXT": b"z" * 30}))
        recs = self.build()
        log = self.log()
        qname = "QUINE-QUINE-QUINE-QUINE-QU.ZIP"
        inner = "(QUINE.ZIP) " + self.stored("LOOP.ARJ")
        self.assertIn("ZIP %s within %s NOT Processed! It is an archive it lies in "
                      "(it holds itself)." % (qname, inner), log)
        damaged = [line for line in log
                   if line.startswith("*** ERROR in (BAD.ARJ) " + self.stored("HOLDS.ZIP") +
                                      " - ARJ archive damaged: ")]
        self.assertEqual(len(damaged), 1, log)
        # The rows before the damage and beside it stand.
        names = {(r[1], r[3]) for r in recs}
        self.assertIn(("OK.TXT", self.stored("LOOP.ARJ")), names)
        self.assertIn(("BAD.ARJ", self.stored("HOLDS.ZIP")), names)
        self.assertIn(("F1.TXT", "(BAD.ARJ) " + self.stored("HOLDS.ZIP")), names)
        self.assertNotIn(("F2.TXT", "(BAD.ARJ) " + self.stored("HOLDS.ZIP")), names)
        # morvfind meets the same loop and damage without failing.
        up = os.path.join(self.install.workdir, "upload.arj")
        shutil.copy(os.path.join(self.files, "LOOP.ARJ"), up)
        proc = self.find("--members", up)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        found = sorted(m["name"] for m in json.loads(proc.stdout)["members"])
        self.assertEqual(found, sorted(r[1] for r in recs if r[3].endswith(self.stored("LOOP.ARJ"))
                                       and r[1] != "LOOP.ARJ"))

    def test_nested_archives_no_decoder_reads_are_named(self):
        inner = self.zip({"A.TXT": b"alpha " * 300})
        self.put("PPMD.7Z", self.pack(
            lambda n: ["7zz", "a", "-bd", "-m0=PPMd", "OUT.7Z"] + n, {"INNER.ZIP": inner}))
        self.put("LOCKED.7Z", self.pack(
            lambda n: ["7zz", "a", "-bd", "-pSECRET", "OUT.7Z"] + n, {"INNER.ZIP": inner}))
        recs = self.build()
        self.assertEqual([r for r in recs if r[1] == "A.TXT"], [])
        log = self.log()
        self.assertIn(
            self.stored("PPMD.7Z") + "(INNER.ZIP) not opened: 7z method 030401, no decoder", log)
        self.assertIn(self.stored("LOCKED.7Z") + "(INNER.ZIP) not opened: encrypted", log)
        # Notes, no problems of the run.
        self.assertEqual(morvenv.problem_lines(self.install.runlog()), [])


if __name__ == "__main__":
    unittest.main()

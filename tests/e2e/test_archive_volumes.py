"""Multi-volume sets: ARJ volumes made by arj a -v, RAR 1.5-4 and RAR 5
volumes in both namings made by the format writer of tests/lib. Every
member is catalogued once under the CRC-32 of its whole content, from the
volume holding its last part; every volume keeps its whole-file row; a
set with volumes missing is noted, and so is each member whose CRC-32 is
lost with them; morvfind --members on a volume says what the catalogue
holds of it."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

import morvenv
import rarcraft
from archive_common import ArchiveRun


def crc(data):
    return "%08X" % zlib.crc32(data)


def noise(n, seed):
    out = bytearray()
    x = seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


def words(n, seed):
    """Text of n bytes that packs to about a third."""
    letters = noise(n, seed)
    return bytes(b" "[0] if i % 6 == 5 else b"abcdefgh"[c % 8] for i, c in enumerate(letters))


# SMALL before the split, BIG across three volumes (arj stores it), TEXT
# packed by arj across three more, LAST after them.
CONTENT = [
    ("SMALL.TXT", b"a small file before the split\n"),
    ("BIG.BIN", noise(130000, 5)),
    ("TEXT.TXT", words(150000, 9)),
    ("LAST.TXT", b"the last member\n" * 3),
]


class Volumes(ArchiveRun):
    def member_rows(self, recs, path):
        """(crc, name) of the rows a volume gave besides its whole-file row."""
        with open(os.path.join(self.files, path), "rb") as f:
            whole = (crc(f.read()), path[:12])
        rows = sorted((r[0], r[1]) for r in recs if r[3] == self.stored(path))
        self.assertIn(whole, rows, path)
        rows.remove(whole)
        return rows

    def arj_set(self):
        if not shutil.which("arj"):
            self.skipTest("arj not installed")
        src = tempfile.mkdtemp(dir=self.install.root)
        for name, data in CONTENT:
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        subprocess.run(["arj", "a", "-y", "-v50k", "FOO.ARJ"] + [n for n, _ in CONTENT],
                       cwd=src, check=True, capture_output=True)
        made = sorted(n for n in os.listdir(src) if n.startswith("FOO."))
        for n in made:
            shutil.move(os.path.join(src, n), os.path.join(self.files, n))
        self.assertEqual(made[-1], "FOO.ARJ")
        return ["FOO.ARJ"] + made[:-1]

    def rar_set(self, rar5, naming):
        volumes = rarcraft.rar_set("SET", CONTENT, 40000, rar5=rar5, naming=naming)
        for name, data in volumes:
            self.put(name, data)
        return [n for n, _ in volumes]

    def check_whole_set(self, names):
        recs = self.build()
        self.assertEqual(morvenv.problem_lines(self.install.runlog()), [])
        self.assertFalse([l for l in self.log() if "volume" in l or "not catalogued" in l],
                         self.log())
        given = []
        for name in names:
            given += [(r, name) for r in self.member_rows(recs, name)]
        # Each member once, under the CRC-32 of its whole content.
        self.assertEqual(sorted(r for r, _ in given), sorted((crc(d), n) for n, d in CONTENT))
        return recs, dict((r[1], v) for r, v in given)

    def morvfind_members(self, name):
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir,
                               "--json", "--members", os.path.join(self.files, name)],
                              capture_output=True, cwd=self.install.workdir, timeout=300)
        self.assertIn(proc.returncode, (0, 1), proc.stderr)
        if not proc.stdout.strip():
            return []
        return sorted((m["name"], m["crc"]) for m in json.loads(proc.stdout)["members"])

    def test_an_arj_set_catalogues_each_member_once(self):
        names = self.arj_set()
        self.assertGreaterEqual(len(names), 3)
        recs, where = self.check_whole_set(names)
        # A split member comes from the volume of its last part.
        self.assertEqual(where["BIG.BIN"], "FOO.A02")
        self.assertEqual(where["TEXT.TXT"], "FOO.A04")
        self.assertEqual(where["SMALL.TXT"], "FOO.ARJ")
        if os.path.exists(self.install.morvfind):
            for name in names:
                with self.subTest(name):
                    self.assertEqual(self.morvfind_members(name),
                                     sorted((n, c) for c, n in self.member_rows(recs, name)))

    def test_rar_sets_in_both_namings(self):
        for rar5 in (False, True):
            for naming in ("old", "parts"):
                with self.subTest(rar5=rar5, naming=naming):
                    for f in os.listdir(self.files):
                        os.remove(os.path.join(self.files, f))
                    for f in os.listdir(self.install.catdir):
                        os.remove(os.path.join(self.install.catdir, f))
                    names = self.rar_set(rar5, naming)
                    self.assertGreaterEqual(len(names), 4)
                    if not rar5 and shutil.which("lsar"):
                        # The writer's sets are what unar joins and tests.
                        proc = subprocess.run(["lsar", "-t", names[0]], cwd=self.files,
                                              capture_output=True)
                        self.assertEqual(proc.returncode, 0, proc.stdout)
                    _, where = self.check_whole_set(names)
                    self.assertEqual(where["BIG.BIN"], names[3])
                    if os.path.exists(self.install.morvfind):
                        self.assertEqual(self.morvfind_members(names[3]),
                                         [("BIG.BIN", crc(CONTENT[1][1]))])

    def test_missing_volumes_are_noted_and_nothing_counted_twice(self):
        names = self.arj_set()
        big_last = "FOO.A02"
        os.remove(os.path.join(self.files, names[1]))
        recs = self.build()
        log = self.log()
        self.assertEqual(morvenv.problem_lines(self.install.runlog()), [])
        self.assertEqual(self.proc.returncode, 0)
        stored = self.stored
        self.assertIn("%s: volume set incomplete - %s not found" % (stored("FOO.ARJ"), names[1]),
                      log)
        self.assertIn("%s: member BIG.BIN not catalogued - split across volumes, %s missing"
                      % (stored(big_last), names[1]), log)
        member_rows = []
        for name in names:
            if name != names[1]:
                member_rows += self.member_rows(recs, name)
        # BIG's CRC-32 cannot be had without its part in the missing volume.
        self.assertNotIn("BIG.BIN", [n for _, n in member_rows])
        self.assertEqual(member_rows.count((crc(CONTENT[0][1]), "SMALL.TXT")), 1)
        # TEXT lies after the gap, in volumes all at hand.
        self.assertEqual(member_rows.count((crc(CONTENT[2][1]), "TEXT.TXT")), 1)

    def test_a_rar_set_without_its_last_volume(self):
        names = self.rar_set(False, "parts")
        os.remove(os.path.join(self.files, names[-1]))
        recs = self.build()
        log = self.log()
        self.assertEqual(self.proc.returncode, 0, log)
        self.assertIn("%s: volume set incomplete - %s not found"
                      % (self.stored(names[0]), names[-1]), log)
        # TEXT.TXT ends in the missing volume: noted by the last volume
        # holding a part of it, once.
        lost = [l for l in log if "member TEXT.TXT not catalogued" in l]
        self.assertEqual(len(lost), 1, log)
        self.assertTrue(lost[0].endswith("split across volumes, %s missing" % names[-1]))
        rows = [n for name in names[:-1] for _, n in self.member_rows(recs, name)]
        self.assertEqual(sorted(rows), ["BIG.BIN", "SMALL.TXT"])

    def test_a_truncated_volume_is_damaged_and_counts_nothing_twice(self):
        names = self.rar_set(True, "parts")
        path = os.path.join(self.files, names[2])
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(data[:len(data) // 2])
        recs = self.build()
        log = self.log()
        problems = morvenv.problem_lines(self.install.runlog())
        self.assertEqual(len(problems), 1, log)
        self.assertIn(self.stored(names[2]), problems[0].decode("latin-1"))
        rows = sorted(n for name in names for _, n in self.member_rows(recs, name))
        # BIG's last part (whole CRC-32 in its header) is beyond the damage.
        self.assertEqual(rows, ["BIG.BIN", "LAST.TXT", "SMALL.TXT", "TEXT.TXT"])


if __name__ == "__main__":
    unittest.main()

"""Archives of formats other than ZIP, made by Debian's archivers (arj,
lha, tar, 7zz, arc, gcab) and by the ZOO writer of archive_common: every
member's row under the CRC-32 of its content (stored by ARJ and 7z,
decoded for the others), the archive's own whole-file row (a .ZIP-named
one's too), its format in MORV.DB, a .PAK that is game data left a plain
file; option T passing them and failing each, with the member and the
reason, on a flipped byte of member data; morvfind's --members,
--contained, --dupes and --export dat on them."""
import json
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import morvenv
from archive_common import ArchiveRun, zoo_archive

CONTENT = {
    "ALPHA.TXT": b"alpha " * 400,
    "BETA.DAT": bytes(range(256)) * 37,
    "SUB/GAMMA.TXT": b"gamma in a folder\n" * 50,
}


def crc(data):
    return "%08X" % zlib.crc32(data)


# Noon, so that whichever clock an archiver keeps (local or UTC) stores
# the same day: the members of every format then agree in name and date.
MTIME = 981201600  # 2001-02-03 12:00:00 UTC


def tools(files):
    """Name -> (argv of the archiver given its output's stem, the program,
    the format MORV.DB records); the ZOO archive is written by the test."""
    return {
        "PACK.ARJ": (lambda o: ["arj", "a", "-y", o + ".ARJ"] + files, "arj", "arj"),
        "PACK.LZH": (lambda o: ["lha", "a", o + ".LZH"] + files, "lha", "lzh"),
        "PACK.TGZ": (lambda o: ["tar", "czf", o + ".TGZ"] + files, "tar", "gzip"),
        "PACK.7Z": (lambda o: ["7zz", "a", "-bd", o + ".7Z"] + files, "7zz", "7z"),
        "PACK.ARC": (lambda o: ["arc", "a", o + ".ARC"] + files, "arc", "arc"),
        "PACK.CAB": (lambda o: ["gcab", "-c", "-z", o + ".CAB"] + files, "gcab", "cab"),
        # Found by its bytes, whatever the name says.
        "ARJ.ZIP": (lambda o: ["arj", "a", "-y", o + ".ARJ"] + files, "arj", "arj"),
        "ARJSFX.EXE": (lambda o: ["arj", "a", "-y", "-je", o] + files, "arj", "arj"),
    }


def zoo_date_time():
    """MTIME as the DOS date and time of the local clock."""
    import time
    t = time.localtime(MTIME)
    return ((t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday,
            t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2)


class Formats(ArchiveRun):
    def make(self, name, argv_of, content=None):
        """An archive of content (CONTENT) made in a scratch directory by
        argv_of(out), or by the ZOO writer when argv_of is None."""
        content = content or CONTENT
        if argv_of is None:
            date, time_ = zoo_date_time()
            return self.put(name, zoo_archive(list(content.items()), date, time_))
        src = tempfile.mkdtemp(dir=self.install.root)
        for n, data in content.items():
            os.makedirs(os.path.join(src, os.path.dirname(n)), exist_ok=True)
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
            os.utime(os.path.join(src, n), (MTIME, MTIME))
        out = os.path.join(src, "OUT")
        subprocess.run(argv_of(out), cwd=src, check=True, capture_output=True)
        made = [p for p in os.listdir(src) if p.startswith("OUT")][0]
        shutil.move(os.path.join(src, made), os.path.join(self.files, name))
        return os.path.join(self.files, name)

    def make_all(self, content=None):
        """Every archive of tools() whose archiver is installed, and the ZOO
        archive: {name: format}."""
        made = {}
        for name, (argv, tool, fmt) in tools(list(content or CONTENT)).items():
            if shutil.which(tool):
                self.make(name, argv, content)
                made[name] = fmt
        self.make("PACK.ZOO", None, content)
        made["PACK.ZOO"] = "zoo"
        return made

    def kinds(self):
        """{DOS path: (kind, outcome)} of MORV.DB's live files."""
        con = sqlite3.connect(os.path.join(self.install.catdir, "MORV.DB"))
        try:
            return {bytes(p).decode("latin-1"): (k, o) for p, k, o in con.execute(
                "SELECT dos_path, kind, outcome FROM files WHERE live = 1")}
        finally:
            con.close()

    def test_members_and_whole_file_rows(self):
        made = self.make_all()
        # Game data that merely carries an archive-like extension.
        self.put("GAME.PAK", b"PACK" + bytes(range(200)) * 20)
        for args in ((), ("T",)):
            for f in os.listdir(self.install.catdir):
                os.remove(os.path.join(self.install.catdir, f))
            with self.subTest(args=args):
                self.check_run(self.build(args=args), made)
                # Every member is a member of the counters; the whole-file
                # rows are none.
                self.assertEqual(self.counters(), (len(made) + 1, len(made) * len(CONTENT)))

    def check_run(self, recs, made):
        kinds = self.kinds()
        for name, fmt in made.items():
            with self.subTest(name):
                path = self.stored(name)
                mine = sorted((r[0], r[1].upper()) for r in recs if r[3] == path)
                with open(os.path.join(self.files, name), "rb") as f:
                    whole = crc(f.read())
                # Every archive of another format keeps its whole-file row,
                # a .ZIP-named one too.
                want = sorted([(crc(d), n.split("/")[-1][:12]) for n, d in CONTENT.items()]
                              + [(whole, name)])
                self.assertEqual(mine, want)
                self.assertEqual(kinds[path], (fmt, "catalogued"))
        pak = [(r[0], r[1]) for r in recs if r[3] == self.stored("GAME.PAK")]
        with open(os.path.join(self.files, "GAME.PAK"), "rb") as f:
            self.assertEqual(pak, [(crc(f.read()), "GAME.PAK")])
        self.assertEqual(kinds[self.stored("GAME.PAK")], ("plain", "catalogued"))
        problems = morvenv.problem_lines(self.install.runlog())
        self.assertEqual(problems, [])
        # The summary counts every archive's members, whatever its format,
        # and no file's own whole-file row.
        files, members, _ = morvenv.summary(self.proc.stderr.decode("latin-1"))
        self.assertEqual(files, len(made) + 1)
        self.assertEqual(members, len(made) * len(CONTENT))

    def test_option_t_fails_each_format_on_a_flipped_member_byte(self):
        # Noise no archiver shrinks: the end of each archive (a program in
        # front of it aside) is mostly its data, so the byte 20,000 from
        # the end lies in it.
        big = os.urandom(40000)
        content = {"BIG.BIN": big, "SMALL.TXT": b"small\n"}
        made = self.make_all(content)
        for name in made:
            path = os.path.join(self.files, name)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            data[len(data) - 20000] ^= 0x20
            with open(path, "wb") as f:
                f.write(data)
        recs = self.build(args=("T",))
        self.assertEqual(recs, [])  # every archive refused, none catalogued
        log = self.log()
        kinds = self.kinds()
        for name, fmt in made.items():
            with self.subTest(name):
                error = "*** ERROR in " + self.stored(name) + " - was NOT a .ZIP file or was damaged!"
                self.assertIn(error, log)
                reasons = []
                for line in log[log.index(error) + 1:]:
                    if not line.startswith(self.stored(name) + "("):
                        break
                    reasons.append(line[len(self.stored(name)):])
                self.assertTrue(reasons, log)
                for r in reasons:
                    # "(MEMBER) reason": a member named, and why.
                    self.assertRegex(r, r"^\(.+\) \S")
                if fmt != "gzip":  # gzip names the tar it holds
                    self.assertTrue(any(r.upper().startswith("(BIG.BIN) ") for r in reasons),
                                    reasons)
                self.assertEqual(kinds[self.stored(name)], (fmt, "test_failed"))
        self.assertEqual(self.proc.returncode, 1)

    def morvfind(self, *args):
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir] +
                              list(args), capture_output=True, cwd=self.install.workdir,
                              timeout=300)
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        return proc

    def test_morvfind_knows_every_format(self):
        if not os.path.exists(self.install.morvfind):
            self.skipTest("morvfind missing")
        made = self.make_all()
        self.build()
        want = sorted((n.split("/")[-1].upper(), crc(d)) for n, d in CONTENT.items())
        archives = sorted(self.stored(n) for n in made)
        for name in made:
            with self.subTest(name):
                # Uploaded under a name that says nothing of its format.
                up = os.path.join(self.install.workdir, "upload.bin")
                shutil.copy(os.path.join(self.files, name), up)
                proc = self.morvfind("--json", "--members", up)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                obj = json.loads(proc.stdout)
                self.assertEqual(sorted((m["name"].upper(), m["crc"]) for m in obj["members"]),
                                 want)
                # The upload itself is the archive, found by its whole-file row.
                self.assertIn(self.stored(name), {c["path"] for c in obj["copies"]})
                for m in obj["members"]:
                    self.assertEqual(sorted(c["path"] for c in m["copies"]), archives)
                # Each archive holds every member of the upload.
                proc = self.morvfind("--contained", up)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                text = proc.stdout.decode("latin-1")
                for path in archives:
                    self.assertIn("3 of 3 (all)  " + path + "\n", text)
        # The archives are identical by their members (CRC, size, name and
        # date), whatever their format; the whole-file rows take no part.
        proc = self.morvfind("--dupes", "--json")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        groups = [json.loads(l) for l in proc.stdout.splitlines()]
        self.assertEqual([(g["kind"], sorted(a["path"] for a in g["archives"])) for g in groups],
                         [("identical", archives)])
        for g in groups:
            self.assertEqual({a["members"] for a in g["archives"]}, {len(CONTENT)})
        # The datafile: a game per archive, its members as roms.
        proc = self.morvfind("--export", "dat")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        games = {g.get("name"): sorted((r.get("name").split("/")[-1].split("\\")[-1].upper(),
                                        r.get("crc").upper(), int(r.get("size")))
                                       for r in g.findall("rom"))
                 for g in ElementTree.fromstring(proc.stdout).findall("game")}
        rows = sorted((n.split("/")[-1].upper(), crc(d), len(d)) for n, d in CONTENT.items())
        self.assertEqual(games, {os.path.join(self.files, n): rows for n in made})

    def test_dupes_keep_the_member_a_program_names_after_itself(self):
        """A self-extracting ZIP program keeps no whole-file row: its
        member of its own name (SETUP.EXE in SETUP.EXE) is a member, so two
        such programs that differ in it are no identical pair."""
        if not os.path.exists(self.install.morvfind):
            self.skipTest("morvfind missing")
        import zipcraft
        dirs = []
        for n, inner in (("A", b"first setup"), ("B", b"second setup")):
            d = os.path.join(self.files, n)
            os.makedirs(d)
            with open(os.path.join(d, "SETUP.EXE"), "wb") as f:
                f.write(zipcraft.archive([zipcraft.Member("SETUP.EXE", inner * 20),
                                          zipcraft.Member("X.TXT", b"the same text")],
                                         prefix=b"MZ" + bytes(3000)))
            dirs.append(d)
        self.build(directories=dirs)
        proc = self.morvfind("--dupes", "--json")
        self.assertEqual(proc.returncode, 1, proc.stdout)  # no group
        self.assertEqual(proc.stdout, b"")


if __name__ == "__main__":
    unittest.main()

"""Archives of formats other than ZIP, made by Debian's archivers: every
member's row under the CRC-32 of its content (stored by ARJ, decoded for
LZH and tar), the archive's own whole-file row, a .PAK that is game data
left a plain file, and morvfind's --members on an ARJ."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

import morvenv
from archive_common import ArchiveRun

CONTENT = {
    "ALPHA.TXT": b"alpha " * 400,
    "BETA.DAT": bytes(range(256)) * 37,
    "SUB/GAMMA.TXT": b"gamma in a folder\n" * 50,
}


def crc(data):
    return "%08X" % zlib.crc32(data)


class Formats(ArchiveRun):
    def make(self, name, argv_of):
        """An archive of CONTENT made in a scratch directory by argv_of(out)."""
        src = tempfile.mkdtemp(dir=self.install.root)
        for n, data in CONTENT.items():
            os.makedirs(os.path.join(src, os.path.dirname(n)), exist_ok=True)
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
        out = os.path.join(src, "OUT")
        subprocess.run(argv_of(out), cwd=src, check=True, capture_output=True)
        made = [p for p in os.listdir(src) if p.startswith("OUT")][0]
        shutil.move(os.path.join(src, made), os.path.join(self.files, name))
        return os.path.join(self.files, name)

    def test_members_and_whole_file_rows(self):
        files = list(CONTENT)
        tools = {
            "PACK.ARJ": (lambda o: ["arj", "a", "-y", o + ".ARJ"] + files, "arj"),
            "PACK.LZH": (lambda o: ["lha", "a", o + ".LZH"] + files, "lha"),
            "PACK.TGZ": (lambda o: ["tar", "czf", o + ".TGZ"] + files, "tar"),
            # Found by its bytes, whatever the name says.
            "ARJ.ZIP": (lambda o: ["arj", "a", "-y", o + ".ARJ"] + files, "arj"),
            "ARJSFX.EXE": (lambda o: ["arj", "a", "-y", "-je", o] + files, "arj"),
        }
        made = []
        for name, (argv, tool) in tools.items():
            if shutil.which(tool):
                self.make(name, argv)
                made.append(name)
        if not made:
            self.skipTest("no archiver installed")
        # Game data that merely carries an archive-like extension.
        self.put("GAME.PAK", b"PACK" + bytes(range(200)) * 20)
        for args in ((), ("T",)):
            for f in os.listdir(self.install.catdir):
                os.remove(os.path.join(self.install.catdir, f))
            with self.subTest(args=args):
                self.check_run(self.build(args=args), made)

    def check_run(self, recs, made):
        for name in made:
            with self.subTest(name):
                path = self.stored(name)
                mine = sorted((r[0], r[1]) for r in recs if r[3] == path)
                with open(os.path.join(self.files, name), "rb") as f:
                    whole = crc(f.read())
                # A name ending ".ZIP" never gives a row of its own (the
                # indexer's rule for nested archives): no whole-file row.
                own = [] if name.endswith(".ZIP") else [(whole, name)]
                want = sorted([(crc(d), n.split("/")[-1][:12]) for n, d in CONTENT.items()]
                              + own)
                self.assertEqual(mine, want)
        pak = [(r[0], r[1]) for r in recs if r[3] == self.stored("GAME.PAK")]
        with open(os.path.join(self.files, "GAME.PAK"), "rb") as f:
            self.assertEqual(pak, [(crc(f.read()), "GAME.PAK")])
        problems = morvenv.problem_lines(self.install.runlog())
        self.assertEqual(problems, [])
        # The summary counts every archive's members, whatever its format,
        # and no file's own whole-file row.
        files, members, _ = morvenv.summary(self.proc.stderr.decode("latin-1"))
        self.assertEqual(files, len(made) + 1)
        self.assertEqual(members, len(made) * len(CONTENT))

    def test_morvfind_lists_an_arj_by_its_bytes(self):
        if not shutil.which("arj") or not os.path.exists(self.install.morvfind):
            self.skipTest("arj or morvfind missing")
        self.make("PACK.ARJ", lambda o: ["arj", "a", "-y", o + ".ARJ"] + list(CONTENT))
        self.build()
        # Uploaded under a name that says nothing of its format.
        up = os.path.join(self.install.workdir, "upload.bin")
        shutil.copy(os.path.join(self.files, "PACK.ARJ"), up)
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir,
                               "--json", "--members", up], capture_output=True,
                              cwd=self.install.workdir, timeout=300)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        obj = json.loads(proc.stdout)
        self.assertEqual(sorted((m["name"], m["crc"]) for m in obj["members"]),
                         sorted((n.split("/")[-1], crc(d)) for n, d in CONTENT.items()))
        for m in obj["members"]:
            self.assertIn(self.stored("PACK.ARJ"), {c["path"] for c in m["copies"]})


if __name__ == "__main__":
    unittest.main()

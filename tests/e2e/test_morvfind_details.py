"""morvfind with the full names and sizes of MORV.DB, on a catalogue that
morvdbb built from a generated collection: --name over full names (case,
folders) and over the 12-byte names once MORV.DB is deleted; a file of the
same CRC-32 and another size (made by appending four bytes that bring the
CRC back) is not a copy; --dupes by CRC and size finds the planted
identical and contained archives and plain files and no others (by CRC
alone, without MORV.DB, the twins of another size join them)."""
import json
import os
import random
import sqlite3
import subprocess
import unittest
import zipfile
import zlib

import morvenv


def crc_of(data):
    return "%08X" % zlib.crc32(data)


def same_crc_longer(data):
    """data and four bytes more, of the same CRC-32. The CRC of data + x is
    an affine function of the 32 bits of x; the bits that give the CRC of
    data are found by Gaussian elimination over GF(2)."""
    target = zlib.crc32(data)
    base = zlib.crc32(data + b"\0\0\0\0")
    basis = {}  # highest bit -> (vector, the bits of x that make it)
    for k in range(32):
        v, m = zlib.crc32(data + (1 << k).to_bytes(4, "little")) ^ base, 1 << k
        for bit in range(31, -1, -1):
            if not (v >> bit) & 1:
                continue
            if bit not in basis:
                basis[bit] = (v, m)
                break
            v, m = v ^ basis[bit][0], m ^ basis[bit][1]
    want, x = target ^ base, 0
    for bit in range(31, -1, -1):
        if (want >> bit) & 1:
            want, x = want ^ basis[bit][0], x ^ basis[bit][1]
    longer = data + x.to_bytes(4, "little")
    assert zlib.crc32(longer) == target and len(longer) == len(data) + 4
    return longer


class Collection:
    """Archives and plain files with planted relations; twin(d) is d's
    same-CRC, 4 bytes longer twin."""

    def __init__(self, root):
        self.rng = random.Random(15)
        self.files = os.path.join(root, "FILES")
        os.makedirs(self.files)
        self.archives = {}

    def blob(self):
        return bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(60, 700)))

    def path(self, name):
        return os.path.join(self.files, name)

    def zip(self, name, members):
        p = self.path(name)
        with zipfile.ZipFile(p, "w", zipfile.ZIP_DEFLATED) as zf:
            for n, d in members:
                zf.writestr(n, d)
        self.archives[p] = list(members)
        return p

    def plain(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def build(self):
        m = [("M%d.BIN" % i, self.blob()) for i in range(3)]
        self.ident = [self.zip("IDENT1.ZIP", m), self.zip("IDENT2.ZIP", list(reversed(m)))]
        # IDENT1's members, one of them the same CRC and 4 bytes longer.
        self.near = self.zip("NEAR.ZIP", [m[0], m[1], (m[2][0], same_crc_longer(m[2][1]))])
        b = [("B%d.BIN" % i, self.blob()) for i in range(6)]
        self.bigger = self.zip("BIGGER.ZIP", b)
        self.smaller = self.zip("SMALLER.ZIP", b[:3])
        self.other_size = self.zip("SMALLER2.ZIP", [(b[3][0], same_crc_longer(b[3][1])), b[4]])
        self.folders = self.zip("FOLDERS.ZIP", [
            ("docs/Guide.txt", self.blob()), ("docs/sub/Guide.txt", self.blob()),
            ("src/main.c", self.blob()), ("VeryLongDocumentName.TXT", self.blob())])
        p = self.blob()
        self.plain_same = [self.plain("PLAINA.BIN", p), self.plain("PLAINC.BIN", p)]
        self.plain_twin = self.plain("PLAINB.BIN", same_crc_longer(p))
        self.member = m[0]  # in IDENT1, IDENT2 and NEAR


@unittest.skipUnless(morvenv.programs_built(), "morvdbb or morvfind not built")
class Details(unittest.TestCase):
    WITH_DB = True

    @classmethod
    def setUpClass(cls):
        cls.install = morvenv.Install()
        cls.col = Collection(cls.install.root)
        cls.col.build()
        cls.install.configure([cls.col.files])
        proc = cls.install.run()
        # 1: the log names FOLDERS.ZIP (members stored with folders).
        if proc.returncode not in (0, 1) or b"FOLDERS.ZIP" not in cls.install.runlog():
            cls.install.cleanup()
            raise AssertionError("morvdbb run failed: %r" % proc.stderr[-2000:])
        cls.db = os.path.join(cls.install.catdir, "MORV.DB")
        if not cls.WITH_DB:
            for suffix in ("", "-wal", "-shm"):
                if os.path.exists(cls.db + suffix):
                    os.remove(cls.db + suffix)
        cls.work = os.path.join(cls.install.root, "up")
        os.makedirs(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def find(self, *args, code=0):
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir,
                               *args], capture_output=True, cwd=self.work, timeout=300)
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        self.assertNotIn(b"runtime error", proc.stderr)
        self.assertEqual(proc.returncode, code, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        return proc

    def names(self, pattern, *options, code=0):
        out = json.loads(self.find("--json", *options, "--name", pattern, code=code).stdout)
        return sorted((c["name"], c.get("full_name")) for c in out["copies"])

    def write(self, name, data):
        p = os.path.join(self.work, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    # ---- --name ----------------------------------------------------------------

    def test_name_over_full_names_and_folders(self):
        guide = [("Guide.txt", "docs/Guide.txt"), ("Guide.txt", "docs/sub/Guide.txt")]
        if not self.WITH_DB:
            # The record's name: the part after the last "/", 12 bytes.
            self.assertEqual(self.names("guide.TXT"), [("Guide.txt", None)] * 2)
            self.assertEqual(self.names("docs/*", code=1), [])
            self.assertEqual(self.names("VERYLONGDOCU"), [("VeryLongDocu", None)])
            self.assertEqual(self.names("*Name.txt", code=1), [])
            return
        # A pattern without "/" meets the name's last part, case-insensitive.
        self.assertEqual(self.names("guide.TXT"), guide)
        self.assertEqual(self.names("guide.TXT", "--case", code=1), [])
        self.assertEqual(self.names("Guide.txt", "--case"), guide)
        # One with "/" meets the whole name ("*" crosses "/").
        self.assertEqual(self.names("docs/*"), guide)
        self.assertEqual(self.names("DOCS/SUB/*"), guide[1:])
        self.assertEqual(self.names("*/main.c"), [("main.c", "src/main.c")])
        self.assertEqual(self.names("guide.txt/*", code=1), [])
        # The full name, not the 12 bytes the record keeps.
        self.assertEqual(self.names("*Name.txt"),
                         [("VeryLongDocu", "VeryLongDocumentName.TXT")])
        self.assertEqual(self.names("VeryLongDocu", code=1), [])

    def test_name_lines_end_with_the_full_name_and_size(self):
        data = dict(self.col.archives[self.col.folders])["docs/sub/Guide.txt"]
        lookup = self.find("--crc", crc_of(data)).stdout.decode()
        self.assertEqual(len(lookup.splitlines()), 1)
        if self.WITH_DB:
            # The lookup's line, the full name and size at its end.
            line = self.find("--name", "docs/sub/*").stdout.decode()
            self.assertEqual(line, lookup)
            self.assertTrue(line.endswith("  [docs/sub/Guide.txt, %d bytes]\n" % len(data)), line)
            out = json.loads(self.find("--json", "--name", "docs/sub/*").stdout)
            self.assertEqual(out["copies"][0]["size"], len(data))
        else:
            self.find("--name", "docs/sub/*", code=1)
            self.assertEqual(self.find("--name", "Guide.txt").stdout.decode().count("\n"), 2)

    # ---- sizes of FILE lookups ---------------------------------------------------

    def test_a_file_of_the_same_crc_and_another_size_is_not_a_copy(self):
        name, data = self.col.member
        same = self.write("same.bin", data)
        longer = self.write("longer.bin", same_crc_longer(data))
        crc = crc_of(data)
        self.assertEqual(crc_of(same_crc_longer(data)), crc)
        host = sorted([self.col.ident[0], self.col.ident[1], self.col.near])
        lines = self.find("--host-paths", same).stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        for l in lines:
            self.assertTrue(l.startswith("%s: %s  %-12s  " % (same, crc, name)), l)
            self.assertEqual(l.endswith("  (same size)"), self.WITH_DB, l)
        self.assertEqual(sorted(self.find("-l", same).stdout.decode().splitlines()), host)
        if not self.WITH_DB:
            # Without sizes the CRC decides, as it always did.
            self.assertEqual(self.find(longer).stdout.decode(),
                             self.find(same).stdout.decode().replace(same, longer))
            out = json.loads(self.find("--json", longer).stdout)
            self.assertEqual(len(out["copies"]), 3)
            self.assertNotIn("other_size", out)
            self.assertNotIn("size", out["copies"][0])
            return
        proc = self.find(longer, code=1)
        lines = proc.stdout.decode().splitlines()
        self.assertEqual(len(lines), 3)
        for l in lines:
            self.assertTrue(l.startswith("%s: %s  " % (longer, crc)), l)
            self.assertTrue(l.endswith("  (same CRC, other size: %d bytes; not a copy)"
                                       % len(data)), l)
        self.assertEqual(self.find("-l", longer, code=1).stdout, b"")
        out = json.loads(self.find("--json", longer, code=1).stdout)
        self.assertEqual((out["size"], out["copies"]), (len(data) + 4, []))
        self.assertEqual(sorted(c["size"] for c in out["other_size"]), [len(data)] * 3)
        self.assertEqual({c["full_name"] for c in out["other_size"]}, {name})
        out = json.loads(self.find("--json", same).stdout)
        self.assertEqual((out["size"], out["other_size"]), (len(data), []))
        self.assertEqual([c["size"] for c in out["copies"]], [len(data)] * 3)
        # A CRC lookup knows no size: every copy, each with its size in JSON.
        self.assertEqual(len(self.find("--crc", crc).stdout.splitlines()), 3)
        out = json.loads(self.find("--json", "--crc", crc).stdout)
        self.assertEqual([c["size"] for c in out["copies"]], [len(data)] * 3)
        # The twin plain file of another size is catalogued: each finds itself.
        twin = self.find(self.col.plain_twin).stdout.decode().splitlines()
        self.assertEqual(len(twin), 3, twin)
        self.assertEqual(sum(l.endswith("  (same size)") for l in twin), 1)

    def test_members_of_a_file_are_compared_by_size_too(self):
        name, data = self.col.member
        upload = os.path.join(self.work, "upload.zip")
        with zipfile.ZipFile(upload, "w", zipfile.ZIP_DEFLATED) as zf:
            zf.writestr("SAME.BIN", data)
            zf.writestr("LONGER.BIN", same_crc_longer(data))
        out = self.find("--members", upload).stdout.decode()
        same = [l for l in out.splitlines() if l.startswith(upload + "(SAME.BIN): ")]
        longer = [l for l in out.splitlines() if l.startswith(upload + "(LONGER.BIN): ")]
        self.assertEqual((len(same), len(longer)), (3, 3), out)
        if self.WITH_DB:
            self.assertTrue(all(l.endswith("  (same size)") for l in same), same)
            self.assertTrue(all(l.endswith("(same CRC, other size: %d bytes; not a copy)"
                                           % len(data)) for l in longer), longer)
        else:
            self.assertEqual([l.split(": ", 1)[1] for l in same],
                             [l.split(": ", 1)[1] for l in longer])
        members = json.loads(self.find("--json", "--members", upload).stdout)["members"]
        self.assertEqual([m["name"] for m in members], ["SAME.BIN", "LONGER.BIN"])
        if self.WITH_DB:
            self.assertEqual([(m["size"], len(m["copies"]), len(m["other_size"]))
                              for m in members],
                             [(len(data), 3, 0), (len(data) + 4, 0, 3)])
        else:
            self.assertEqual([len(m["copies"]) for m in members], [3, 3])
            self.assertNotIn("other_size", members[1])

    # ---- --dupes -----------------------------------------------------------------

    def test_dupes_by_crc_and_size(self):
        groups = [json.loads(l) for l in self.find("--dupes", "--json").stdout.splitlines()]
        # Identical ones as a set; contained ones the container first.
        def shape(g):
            paths = [a["host_path"] for a in g["archives"]]
            if g["kind"] == "identical":
                return (g["kind"], tuple(sorted(paths)))
            return (g["kind"], (paths[0],) + tuple(sorted(paths[1:])))
        got = sorted(shape(g) for g in groups)
        col = self.col
        if self.WITH_DB:
            want = [("contained", (col.bigger, col.smaller)),
                    ("identical", tuple(sorted(col.ident))),
                    ("identical", tuple(sorted(col.plain_same)))]
        else:
            # By CRC alone the twins of another size are taken for copies.
            want = [("contained", (col.bigger, col.smaller, col.other_size)),
                    ("identical", tuple(sorted(col.ident + [col.near]))),
                    ("identical", tuple(sorted(col.plain_same + [col.plain_twin])))]
        self.assertEqual(got, sorted(want))
        for g in groups:
            for a in g["archives"]:
                self.assertEqual(a["bytes"], os.path.getsize(a["host_path"]))
                self.assertEqual(a["members"], len(col.archives.get(a["host_path"], [1])))
        frees = [g["free_bytes"] for g in groups]
        self.assertEqual(frees, sorted(frees, reverse=True))

    # ---- exports -------------------------------------------------------------------

    def test_exports_hold_the_real_sizes(self):
        out = self.find("--export", "dat").stdout.decode()
        data = dict(self.col.archives[self.col.folders])["docs/sub/Guide.txt"]
        rom = '<rom name="%s" size="%d" crc="%s"/>'
        if self.WITH_DB:
            self.assertIn(rom % ("docs/sub/Guide.txt", len(data), crc_of(data).lower()), out)
        else:
            self.assertIn(rom % ("Guide.txt", 0, crc_of(data).lower()), out)
        db = os.path.join(self.work, "export-%d.sqlite" % self.WITH_DB)
        self.find("--export", "sqlite", db)
        con = sqlite3.connect(db)
        try:
            rows = dict(con.execute("SELECT record, size FROM copies").fetchall())
        finally:
            con.close()
        if not self.WITH_DB:
            self.assertEqual(set(rows.values()), {None})
            return
        ext = sqlite3.connect("file:%s?mode=ro" % self.db, uri=True)
        try:
            want = dict(ext.execute("SELECT record_number, uncompressed_size FROM records "
                                    "WHERE live = 1").fetchall())
        finally:
            ext.close()
        self.assertEqual(rows, want)
        # Every member's and plain file's own size.
        sizes = sorted(len(d) for members in self.col.archives.values() for _, d in members)
        sizes += [os.path.getsize(p) for p in self.col.plain_same + [self.col.plain_twin]]
        self.assertEqual(sorted(rows.values()), sorted(sizes))


class DetailsWithoutDatabase(Details):
    """The same catalogue with MORV.DB deleted after the build."""
    WITH_DB = False


@unittest.skipUnless(morvenv.programs_built(), "morvdbb or morvfind not built")
class NewerDatabase(unittest.TestCase):
    """A MORV.DB of a newer schema is not read: a note, and the records alone."""

    def test_a_newer_schema_is_passed_over_with_a_note(self):
        install = morvenv.Install()
        try:
            col = Collection(install.root)
            col.build()
            install.configure([col.files])
            self.assertIn(install.run().returncode, (0, 1))
            db = os.path.join(install.catdir, "MORV.DB")
            con = sqlite3.connect(db)
            con.execute("PRAGMA user_version = 9")
            con.commit()
            con.close()
            proc = subprocess.run([install.morvfind, "--catalogue", install.catdir, "--json",
                                   "--name", "*Name.TXT"], capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 1, proc.stderr)
            self.assertEqual(json.loads(proc.stdout)["copies"], [])
            self.assertIn(b"MORV.DB: made by a newer program (schema version 9; this program "
                          b"reads versions up to 5); full names and sizes are not used\n",
                          proc.stderr)
            proc = subprocess.run([install.morvfind, "--catalogue", install.catdir, "--name",
                                   "VeryLongDocu"], capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 0, proc.stderr)
        finally:
            install.cleanup()


if __name__ == "__main__":
    unittest.main()

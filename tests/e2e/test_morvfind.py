"""morvfind over catalogues that morvdbb built from generated collections:
every copy of every file and no other, nested paths, host paths, the
checker on sound and damaged copies, the CSV export against the independent
reader, and lookups while a build run is writing."""
import csv
import io
import json
import os
import re
import random
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import catcheck
import morvenv
import zipcraft
from zipcraft import Member, dos_date


decode = morvenv.decode_field
programs_built = morvenv.programs_built


class Collection:
    """A generated collection and, independently of the programs, what the
    catalogue must say of it: crc -> {(name, stored path)}."""

    def __init__(self, install, seed=1):
        self.rng = random.Random(seed)
        self.files = os.path.join(install.root, "FILES")
        self.sub = os.path.join(self.files, "SUB")
        os.makedirs(self.sub)
        self.expected = {}
        self.contents = {}  # crc -> bytes of one file with that CRC
        self.nested_crcs = []

    def stored(self, host_path):
        return morvenv.dos(host_path)

    def blob(self, size=None):
        size = size or self.rng.randrange(11, 400)
        return bytes(self.rng.randrange(256) for _ in range(size))

    def expect(self, data, name, path):
        crc = "%08X" % zlib.crc32(data)
        self.expected.setdefault(crc, set()).add((name, path))
        self.contents[crc] = data
        return crc

    def put(self, directory, name, data):
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def build_default(self):
        shared = [self.blob() for _ in range(5)]  # files found in many places
        # Plain files, some of them copies of each other.
        for i in range(12):
            data = shared[i % 5] if i % 3 == 0 else self.blob()
            d = self.files if i % 2 else self.sub
            p = self.put(d, "PLAIN%02d.BIN" % i, data)
            self.expect(data, "PLAIN%02d.BIN" % i, self.stored(p))
        # ZIP archives (Python's zipfile, deflated), members shared with the
        # plain files and with each other; one big enough for a deep index.
        for z in range(4):
            p = os.path.join(self.files if z % 2 else self.sub, "ARC%d.ZIP" % z)
            count = 160 if z == 0 else 12
            with zipfile_writer(p) as zf:
                for m in range(count):
                    data = shared[m % 5] if m % 7 == 0 else self.blob()
                    name = "M%03d.DAT" % m
                    zf.writestr("sub/" + name if m % 9 == 4 else name, data)
                    self.expect(data, name, self.stored(p))
        # A nested archive: OUTER.ZIP holds INNER.ZIP and a plain member.
        inner_members = [(("IN%d.TXT" % i), self.blob()) for i in range(3)]
        inner = zipcraft.archive([Member(n, d) for n, d in inner_members])
        outer_other = self.blob()
        p = self.put(self.files, "OUTER.ZIP", zipcraft.archive(
            [Member("INNER.ZIP", inner), Member("OTHER.TXT", outer_other)]))
        for n, d in inner_members:
            self.nested_crcs.append(self.expect(d, n, "(INNER.ZIP) " + self.stored(p)))
        self.expect(outer_other, "OTHER.TXT", self.stored(p))
        # A self-extracting program: a program in front of the archive.
        sfx_members = [("SFX%d.TXT" % i, self.blob()) for i in range(3)]
        sfx_members.append(("SHARED.BIN", shared[1]))
        p = self.put(self.files, "SETUP.EXE", zipcraft.archive(
            [Member(n, d) for n, d in sfx_members], prefix=b"M" * 2048))
        for n, d in sfx_members:
            self.expect(d, n, self.stored(p))


class zipfile_writer:
    def __init__(self, path):
        import zipfile
        self.zf = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)

    def __enter__(self):
        return self.zf

    def __exit__(self, *exc):
        self.zf.close()


def outer_file(stored):
    """The file on disk of a stored path (bytes): without the nested
    archives' "(NAME) " in front."""
    while stored.startswith(b"("):
        end = stored.find(b") ")
        if end < 0:
            break
        stored = stored[end + 2:]
    return stored


class MorvfindOnBuiltCatalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not programs_built():
            raise unittest.SkipTest("morvdbb or morvfind not built")
        cls.install = morvenv.Install()
        cls.col = Collection(cls.install)
        cls.col.build_default()
        cls.install.configure([cls.col.files, cls.col.sub])
        proc = cls.install.run()
        if proc.returncode != morvenv.ended_status(cls.install) or not os.path.exists(
                os.path.join(cls.install.catdir, "MORV.NDX")):
            cls.install.cleanup()
            raise AssertionError("morvdbb run failed: %r" % proc.stderr[-2000:])
        cls.uploads = os.path.join(cls.install.root, "uploads")
        os.makedirs(cls.uploads)

    @classmethod
    def tearDownClass(cls):
        cls.install.cleanup()

    def find(self, *args, catalogue=True, stdin=None, cwd=None):
        cmd = [self.install.morvfind]
        if catalogue:
            cmd += ["--catalogue", self.install.catdir]
        proc = subprocess.run(cmd + list(args), input=stdin, capture_output=True,
                              cwd=cwd or self.install.workdir, timeout=300)
        self.assertNotIn(b"AddressSanitizer", proc.stderr)
        self.assertNotIn(b"runtime error", proc.stderr)
        return proc

    def copies_of(self, proc):
        """{query: {(name, path)}} from --json output."""
        out = {}
        for line in proc.stdout.decode("utf-8").splitlines():
            obj = json.loads(line)
            out[obj["query"]] = {(c["name"], c["path"]) for c in obj["copies"]}
        return out

    def test_every_file_of_the_collection_by_crc_gives_every_copy_and_no_other(self):
        crcs = sorted(self.col.expected)
        proc = self.find("--json", "--crc", "-", stdin="".join(c.lower() + "\n" for c in crcs).encode())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, b"")
        got = self.copies_of(proc)
        for crc in crcs:
            with self.subTest(crc=crc):
                self.assertEqual(got[crc.lower()], self.col.expected[crc])

    def test_every_file_looked_up_as_a_file(self):
        paths = []
        for i, (crc, data) in enumerate(sorted(self.col.contents.items())):
            p = os.path.join(self.uploads, "up%04d.bin" % i)
            with open(p, "wb") as f:
                f.write(data)
            paths.append((p, crc))
        proc = self.find("--json", *[p for p, _ in paths])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = [json.loads(l) for l in proc.stdout.decode().splitlines()]
        self.assertEqual(len(lines), len(paths))
        for obj, (p, crc) in zip(lines, paths):
            self.assertEqual((obj["query"], obj["kind"], obj["crc"]), (p, "file", crc))
            self.assertEqual({(c["name"], c["path"]) for c in obj["copies"]},
                             self.col.expected[crc])

    def test_members_of_an_uploaded_archive(self):
        # A copy of a catalogued archive, looked up member by member: every
        # member's copies include the archive it came from.
        src = os.path.join(self.col.files, "ARC1.ZIP")
        up = os.path.join(self.uploads, "again.zip")
        shutil.copy(src, up)
        proc = self.find("--json", "--members", up)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        obj = json.loads(proc.stdout)
        self.assertEqual(obj["copies"], [])
        import zipfile
        with zipfile.ZipFile(src) as zf:
            want = [(i.filename.split("/")[-1], "%08X" % i.CRC) for i in zf.infolist()]
        self.assertEqual([(m["name"], m["crc"]) for m in obj["members"]], want)
        for m in obj["members"]:
            self.assertEqual({(c["name"], c["path"]) for c in m["copies"]},
                             self.col.expected[m["crc"]])

    def test_text_lines_and_the_nested_decorated_path(self):
        crc = self.col.nested_crcs[0]
        proc = self.find(crc)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        (line,) = proc.stdout.decode().splitlines()
        (name, path), = self.col.expected[crc]
        self.assertTrue(path.startswith("(INNER.ZIP) "), path)
        self.assertTrue(line.startswith(crc + "  " + name.ljust(12) + "  050395  "), line)
        # MORV.DB knows the member: its full name and size end the line.
        self.assertRegex(line, r"  %s  \[%s, \d+ bytes\]$" % (re.escape(path), re.escape(name)))

    def test_host_paths_open_the_archive_and_the_outer_one_of_a_nested_path(self):
        crc = self.col.nested_crcs[1]
        proc = self.find("--json", "--host-paths", crc)
        (copy,) = json.loads(proc.stdout)["copies"]
        self.assertEqual(copy["host_path"], os.path.join(self.col.files, "OUTER.ZIP"))
        self.assertTrue(copy["host_exists"])
        proc = self.find("--host-paths", crc)
        self.assertRegex(proc.stdout.decode(),
                         re.escape("  ->  " + os.path.join(self.col.files, "OUTER.ZIP")) +
                         r"  \[[^]]*, \d+ bytes\]\n")

    def test_not_found_error_and_ambiguous_arguments(self):
        absent = next("%08X" % c for c in range(1, 1000)
                      if "%08X" % c not in self.col.expected)
        proc = self.find(absent)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout.decode(), absent + ": not in the catalogue\n")
        proc = self.find(os.path.join(self.uploads, "nothing-here"))
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"nothing-here: cannot read: file not found", proc.stderr)
        # A file named like a CRC is read as a file unless --crc says so.
        crc = sorted(self.col.expected)[0]
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, crc), "wb") as f:
                f.write(b"not in the collection at all")
            as_file = self.find("--json", crc, cwd=d)
            self.assertEqual(json.loads(as_file.stdout)["kind"], "file")
            self.assertEqual(as_file.returncode, 1)
            as_crc = self.find("--json", "--crc", crc, cwd=d)
            self.assertEqual(as_crc.returncode, 0)
            self.assertEqual(self.copies_of(as_crc)[crc], self.col.expected[crc])

    def test_catalogue_named_by_the_configuration_beside_the_program(self):
        crc = sorted(self.col.expected)[3]
        proc = self.find("--json", crc, catalogue=False)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(self.copies_of(proc)[crc], self.col.expected[crc])

    def test_check_passes_and_stats_count(self):
        proc = self.find("--check")
        self.assertEqual((proc.returncode, proc.stdout), (0, b"catalogue sound\n"), proc.stdout)
        self.assertEqual(catcheck.check(self.install.catdir), [])
        proc = self.find("--stats")
        self.assertEqual(proc.returncode, 0)
        text = proc.stdout.decode()
        total = sum(len(v) for v in self.col.expected.values())
        self.assertIn("keys:            %d\n" % total, text)
        self.assertIn("distinct CRCs:   %d\n" % len(self.col.expected), text)

    def test_export_csv_round_trips_to_the_independent_reader(self):
        proc = self.find("--export", "csv")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = list(csv.reader(io.StringIO(proc.stdout.decode("utf-8"), newline="")))
        self.assertEqual(rows[0], ["key", "record", "crc", "name", "member_date", "run_date",
                                   "path_position", "path_length", "path", "full_name", "size",
                                   "host_path"])
        recs = catcheck.records(self.install.catdir)
        want = []
        # The CRCs in order, the copies of one CRC in path order: the file
        # on disk, the stored path, the record number.
        for key, value in sorted(catcheck.keys(self.install.catdir),
                                 key=lambda kv: (kv[0][:8], outer_file(
                                     recs[kv[1] - 1]["path_bytes"]),
                                     recs[kv[1] - 1]["path_bytes"], kv[1])):
            r = recs[value - 1]
            want.append([key.decode("latin-1"), str(value), r["crc"], r["name"].rstrip(" "),
                         r["member_date"], r["run_date"], str(r["path_position"]),
                         str(r["path_length"]), decode(r["path_bytes"])])
        self.assertEqual([row[:9] for row in rows[1:]], want)
        # The columns that follow: the full name, size and host path.
        for row in rows[1:]:
            self.assertTrue(row[9].endswith(row[3]) and row[10].isdigit(), row)
            self.assertEqual(row[11], decode(outer_file(row[8].encode("utf-8"))).replace(
                "\\", "/"), row)
        proc = self.find("--export", "jsonl")
        objs = [json.loads(l) for l in proc.stdout.decode().splitlines()]
        self.assertEqual([[o["key"], str(o["record"]), o["path"]] for o in objs],
                         [[w[0], w[1], w[8]] for w in want])

    def damaged_copy(self):
        d = tempfile.mkdtemp(prefix="morv-damaged-")
        for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH"):
            shutil.copy2(os.path.join(self.install.catdir, n), d)
        return d

    def test_check_names_the_fault_of_a_damaged_copy(self):
        ndx = self.install.cat("MORV.NDX")
        root = struct.unpack_from("<I", ndx, 4)[0]
        leaf = root
        while struct.unpack_from("<I", ndx, leaf + 4)[0] != 0:
            leaf = struct.unpack_from("<I", ndx, leaf + 4)[0]
        self.assertNotEqual(leaf, root, "the collection must give a tree of two levels")

        slot = leaf + 10 + 5 * 20
        flipped = bytearray(ndx[slot:slot + 12])
        flipped[2] ^= 0x01
        value = struct.unpack_from("<i", ndx, slot + 12)[0]

        def flip_key(b):
            b[slot + 2] ^= 0x01

        def key_count(b):
            struct.pack_into("<H", b, leaf + 8, 3)

        def truncate_dat(b):
            del b[len(b) - 38 * 2 - 7:]

        cases = [("MORV.NDX", flip_key, "key %s, record %d: its CRC field reads %s"
                  % (flipped.decode("latin-1"), value, ndx[slot:slot + 8].decode())),
                 ("MORV.NDX", key_count, "node at %d: key count 3 is below 20" % leaf),
                 ("MORV.DAT", truncate_dat, "MORV.DAT: 31 bytes after the last whole record")]
        crcs = sorted(self.col.expected)
        for name, damage, expect in cases:
            with self.subTest(name=name, damage=damage.__name__):
                d = self.damaged_copy()
                try:
                    p = os.path.join(d, name)
                    with open(p, "rb") as f:
                        b = bytearray(f.read())
                    damage(b)
                    with open(p, "wb") as f:
                        f.write(b)
                    cmd = [self.install.morvfind, "--catalogue", d]
                    proc = subprocess.run(cmd + ["--check"], capture_output=True, timeout=300)
                    self.assertEqual(proc.returncode, 1, proc.stdout)
                    self.assertIn(expect, proc.stdout.decode())
                    # Lookups and export on the damaged copy end with a status,
                    # never with a crash.
                    for args in (["--crc", "-"], ["--export", "csv"], ["--stats"]):
                        proc = subprocess.run(cmd + args, capture_output=True, timeout=300,
                                              input="\n".join(crcs).encode())
                        self.assertIn(proc.returncode, (0, 1, 2), args)
                        self.assertNotIn(b"AddressSanitizer", proc.stderr)
                        self.assertNotIn(b"runtime error", proc.stderr)
                finally:
                    shutil.rmtree(d, ignore_errors=True)


class MorvfindOnTheSharedCorpus(unittest.TestCase):
    """A catalogue of the real archives of the shared corpus (read where they
    lie): every record is found by its CRC, the export equals the
    independent reader, and every archive path opens on this machine."""

    def setUp(self):
        if not programs_built():
            self.skipTest("morvdbb or morvfind not built")
        corpus = os.path.join(morvenv.SHARED, "corpus") if morvenv.SHARED else ""
        if not corpus or not os.path.isdir(corpus):
            self.skipTest("shared corpus not present")
        self.dirs = sorted(d for d, _, files in os.walk(corpus) if files)
        self.install = morvenv.Install()

    def tearDown(self):
        self.install.cleanup()

    def test_every_record_found_exported_and_opened(self):
        self.install.configure(self.dirs)
        proc = self.install.run()
        self.assertEqual(proc.returncode, morvenv.ended_status(self.install), proc.stderr[-2000:])
        cat = self.install.catdir
        keys = catcheck.keys(cat)
        recs = catcheck.records(cat)
        self.assertTrue(keys, "the corpus gave no catalogue entries")
        if os.environ.get("MORV_TEST_VERBOSE"):
            print("corpus: %d directories, %d keys" % (len(self.dirs), len(keys)))
        crcs = sorted({k[:8].decode("latin-1") for k, _ in keys})
        base = [self.install.morvfind, "--catalogue", cat]
        proc = subprocess.run(base + ["--json", "--host-paths", "--crc", "-"],
                              input="\n".join(crcs).encode(), capture_output=True,
                              timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        found = {}
        for line in proc.stdout.decode("utf-8").splitlines():
            obj = json.loads(line)
            for c in obj["copies"]:
                found[(c["key"], c["record"])] = c
        for key, value in keys:
            with self.subTest(key=key):
                c = found.get((key.decode("latin-1"), value))
                self.assertIsNotNone(c)
                self.assertEqual(c["path"], decode(recs[value - 1]["path_bytes"]))
                self.assertTrue(c["host_exists"], c)
        self.assertEqual(len(found), len(keys))
        proc = subprocess.run(base + ["--export", "csv"], capture_output=True, timeout=600)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        rows = list(csv.reader(io.StringIO(proc.stdout.decode("utf-8"), newline="")))[1:]
        # The CRCs in order, the copies of one CRC in path order.
        in_order = sorted(keys, key=lambda kv: (kv[0][:8], outer_file(
            recs[kv[1] - 1]["path_bytes"]), recs[kv[1] - 1]["path_bytes"], kv[1]))
        self.assertEqual([(r[0], int(r[1]), r[8]) for r in rows],
                         [(k.decode("latin-1"), v, decode(recs[v - 1]["path_bytes"]))
                          for k, v in in_order])
        proc = subprocess.run(base + ["--check"], capture_output=True, timeout=600)
        self.assertEqual(proc.returncode, 0 if not catcheck.check(cat) else 1, proc.stdout)


class LookupDuringABuild(unittest.TestCase):
    def setUp(self):
        if not programs_built():
            self.skipTest("morvdbb or morvfind not built")
        self.install = morvenv.Install()

    def tearDown(self):
        self.install.cleanup()

    def test_lookups_while_the_build_writes_see_written_keys_and_no_error(self):
        rng = random.Random(5)
        files = os.path.join(self.install.root, "BIG")
        os.makedirs(files)
        expected = {}
        for z in range(150):
            members = []
            for m in range(200):
                data = rng.randbytes(rng.randrange(1, 40))
                name = "F%03d.BIN" % m
                members.append(Member(name, data))
                expected.setdefault("%08X" % zlib.crc32(data), set()).add(
                    (name, morvenv.dos(os.path.join(files, "A%03d.ZIP" % z))))
            with open(os.path.join(files, "A%03d.ZIP" % z), "wb") as f:
                f.write(zipcraft.archive(members))
        self.install.configure([files])
        queries = sorted(expected)[::25]
        build = subprocess.Popen([self.install.morvdbb], cwd=self.install.workdir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        during = seen_during = 0
        try:
            # From the moment the index file exists, before it has a header.
            while not os.path.exists(os.path.join(self.install.catdir, "MORV.NDX")):
                if build.poll() is not None:
                    break
                time.sleep(0.01)
            while build.poll() is None:
                proc = subprocess.run(
                    [self.install.morvfind, "--catalogue", self.install.catdir,
                     "--json", "--crc", "-"], input="\n".join(queries).encode(),
                    capture_output=True, timeout=300)
                running = build.poll() is None
                self.assertIn(proc.returncode, (0, 1), proc.stderr)
                self.assertEqual(proc.stderr, b"", proc.stderr.decode("latin-1"))
                for line in proc.stdout.decode().splitlines():
                    obj = json.loads(line)
                    got = {(c["name"], c["path"]) for c in obj["copies"]}
                    self.assertLessEqual(got, expected[obj["query"]])
                if running:
                    during += 1
                    seen_during = max(seen_during, sum(
                        1 for line in proc.stdout.decode().splitlines()
                        if json.loads(line)["copies"]))
        finally:
            build.wait(timeout=600)
            err = build.stderr.read()
            build.stderr.close()
        self.assertEqual(build.returncode, 0, err[-2000:])
        if os.environ.get("MORV_TEST_VERBOSE"):
            print("lookups during the build: %d, most CRCs found in one: %d of %d"
                  % (during, seen_during, len(queries)))
        if during == 0:
            self.skipTest("the build ended before a lookup ran")
        proc = subprocess.run([self.install.morvfind, "--catalogue", self.install.catdir,
                               "--json", "--crc", "-"], input="\n".join(queries).encode(),
                              capture_output=True, timeout=300)
        for line in proc.stdout.decode().splitlines():
            obj = json.loads(line)
            self.assertEqual({(c["name"], c["path"]) for c in obj["copies"]},
                             expected[obj["query"]])


if __name__ == "__main__":
    unittest.main()

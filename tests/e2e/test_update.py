"""Update runs and the extended catalogue MORV.DB that they work from: every
run on a catalogue updates it, --update or not; an unchanged collection
costs no record, key or archive read; after files are changed, added,
renamed and deleted the live catalogue equals a fresh build of the
collection as it now is (also below the listed directories with
--recursive); a run killed at any moment is repaired by the next one; the
checker passes after every run."""
import csv
import io
import os
import random
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest
import zipfile

import morvenv

try:
    import catcheck
except ImportError:
    catcheck = None


def write_zip(path, seed, members):
    """A ZIP archive of members whose contents depend on seed."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for m in range(members):
            z.writestr("DOCS/M%02d.TXT" % m, ("seed %s member %d " % (seed, m)) * (m + 3))


def touch_later(path, seconds):
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + seconds * 1_000_000_000))


def export_rows(install):
    """The live catalogue as morvfind exports it, without record numbers,
    key suffixes, positions and run dates: a sorted list of (crc, name,
    member date, path)."""
    p = subprocess.run([install.morvfind, "--export", "csv"], capture_output=True,
                       timeout=300)
    assert p.returncode == 0, p.stderr
    rows = list(csv.DictReader(io.StringIO(p.stdout.decode("latin-1"))))
    return sorted((r["crc"], r["name"], r["member_date"], r["path"]) for r in rows)


def query(install, sql):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(install.catdir, "MORV.DB"),
                         uri=True)
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()


class Collection:
    """A directory of ZIP archives and plain files that a test changes."""

    def __init__(self, root, zips=6, plains=4, members=5):
        self.dir = os.path.join(root, "COLL")
        os.makedirs(self.dir)
        self.members = members
        for i in range(zips):
            write_zip(self.path("A%03d.ZIP" % i), "first %d" % i, members)
        for i in range(plains):
            with open(self.path("P%03d.TXT" % i), "wb") as f:
                f.write(b"plain file %d " % i * 4)

    def path(self, name):
        return os.path.join(self.dir, name)

    def names(self):
        return sorted(os.listdir(self.dir))


@unittest.skipUnless(morvenv.programs_built() and catcheck is not None,
                     "programs or checker not available")
class UpdateRuns(unittest.TestCase):
    def setUp(self):
        self.install = morvenv.Install()
        self.coll = Collection(self.install.root)
        # A subdirectory is never listed: its files are neither met nor gone.
        os.makedirs(self.coll.path("SUB"))
        write_zip(self.coll.path("SUB/DEEP.ZIP"), "deep", 2)
        self.install.configure([self.coll.dir])

    def tearDown(self):
        self.install.cleanup()

    def build(self, *args):
        p = self.install.run(args)
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        self.assertEqual(catcheck.check(self.install.catdir), [])
        return p

    def fresh_rows(self):
        """The export of a fresh build of the collection as it is now."""
        fresh = morvenv.Install()
        try:
            fresh.configure([self.coll.dir])
            p = fresh.run()
            self.assertEqual(p.returncode, morvenv.ended_status(fresh), p.stderr)
            return export_rows(fresh)
        finally:
            fresh.cleanup()

    def test_an_unchanged_collection_adds_nothing_and_reads_no_archive(self):
        self.build()
        before = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        p = self.build("--update")
        self.assertIn(b"Unchanged: 10  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual({n: self.install.cat(n) for n in before}, before)
        self.assertEqual(query(self.install, "SELECT options, unchanged_files, files, members,"
                                             " outcome FROM runs WHERE id = 2"),
                         [("--update", 10, 0, 0, "finished")])
        # Every file's bytes replaced, its size and time kept: a run that read
        # one would log a damaged archive or catalogue a new CRC.
        for name in self.coll.names():
            path = self.coll.path(name)
            if os.path.isfile(path):
                st = os.stat(path)
                with open(path, "r+b") as f:
                    f.write(b"\xAA" * st.st_size)
                os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
        p = self.build("--update")
        self.assertIn(b"Unchanged: 10  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual(self.install.runlog(), b"")
        self.assertEqual({n: self.install.cat(n) for n in before}, before)
        if shutil.which("strace") is None:
            return
        trace = os.path.join(self.install.root, "trace")
        p = subprocess.run(["strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace,
                            self.install.morvdbb, "--update"], cwd=self.install.workdir,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        if p.returncode != 0 and b"ptrace" in p.stderr:
            return  # no tracing here; the replaced bytes above showed it
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        with open(trace, encoding="latin-1") as f:
            opened = [line for line in f if self.coll.dir in line]
        # The directory itself is listed; no file of it is opened.
        self.assertTrue(all('COLL"' in line or 'COLL/"' in line for line in opened), opened)
        self.assertEqual({n: self.install.cat(n) for n in before}, before)

    def test_changed_new_and_gone_files_leave_the_catalogue_of_a_fresh_build(self):
        self.build()
        write_zip(self.coll.path("A001.ZIP"), "second 1", 7)        # changed
        touch_later(self.coll.path("A002.ZIP"), 5)                   # touched only
        with open(self.coll.path("P000.TXT"), "ab") as f:            # changed plain
            f.write(b" more")
        os.remove(self.coll.path("A003.ZIP"))                        # gone
        os.remove(self.coll.path("P001.TXT"))                        # gone
        write_zip(self.coll.path("NEW.ZIP"), "new", 3)               # new
        os.remove(self.coll.path("SUB/DEEP.ZIP"))  # in a subdirectory: not looked at
        p = self.build("--update")
        self.assertIn(b"Unchanged: 5  Changed: 3  New: 1  Gone: 2", p.stdout)
        self.assertEqual(export_rows(self.install), self.fresh_rows())
        self.assertEqual(query(self.install, "SELECT count(*) FROM files WHERE live = 0"),
                         [(2,)])
        # Records are never rewritten: MORV.DAT only grew.
        self.assertEqual(query(self.install, "SELECT count(*) FROM records"),
                         [(len(self.install.cat("MORV.DAT")) // 38,)])
        p = self.build("--update", "T")
        self.assertIn(b"Unchanged: 9  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual(query(self.install, "SELECT options FROM runs ORDER BY id DESC"
                                             " LIMIT 1"), [("--update T",)])

    def answers(self, install):
        """What morvfind answers from a catalogue, without what only the
        order of a build decides (record numbers, key suffixes, run dates):
        the export, the live files and the number of live records of
        MORV.DB, the CRC of every key with its record's name and path, and
        a lookup of every CRC."""
        rows = export_rows(install)
        recs = catcheck.records(install.catdir)
        keys = sorted((k[:8], recs[v - 1]["name"], recs[v - 1]["path"])
                      for k, v in catcheck.keys(install.catdir))
        crcs = sorted({r[0] for r in rows})
        lookups = subprocess.run([install.morvfind, "--catalogue", install.catdir, *crcs],
                                 capture_output=True, timeout=300)
        return {"export": rows, "keys": keys,
                "files": query(install, "SELECT dos_path, kind, outcome FROM files"
                                        " WHERE live = 1 ORDER BY dos_path"),
                "live records": query(install, "SELECT count(*) FROM records WHERE live = 1"),
                "lookups": (lookups.returncode, sorted(lookups.stdout.splitlines()))}

    def fresh_answers(self, args=()):
        fresh = morvenv.Install()
        try:
            fresh.configure([self.coll.dir])
            p = fresh.run(args)
            self.assertEqual(p.returncode, morvenv.ended_status(fresh), p.stderr)
            return self.answers(fresh)
        finally:
            fresh.cleanup()

    def test_the_same_run_twice_catalogues_nothing_twice(self):
        """The run of the quick start, twice, without --update: the second
        adds nothing and says every file was unchanged; after files are
        changed, deleted and renamed a third such run replaces and removes
        them, and every answer equals that of a fresh build."""
        self.build()
        before = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        p = self.build()
        self.assertEqual({n: self.install.cat(n) for n in before}, before)
        self.assertIn(b"Unchanged: 10  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual(morvenv.summary_counts(p.stderr.decode()), (0, 10, 0, 0))
        self.assertEqual(self.install.runlog(), b"")
        self.assertEqual(query(self.install, "SELECT options, files, members, unchanged_files"
                                             " FROM runs ORDER BY id"),
                         [("", 10, 30, 0), ("", 0, 0, 10)])
        write_zip(self.coll.path("A000.ZIP"), "changed 0", 4)        # changed
        with open(self.coll.path("P002.TXT"), "ab") as f:            # changed plain
            f.write(b" and more")
        os.remove(self.coll.path("A001.ZIP"))                        # gone
        os.rename(self.coll.path("A002.ZIP"), self.coll.path("RENAMED.ZIP"))
        os.rename(self.coll.path("P003.TXT"), self.coll.path("MOVED.TXT"))
        p = self.build()
        self.assertIn(b"Unchanged: 5  Changed: 2  New: 2  Gone: 3", p.stdout)
        # Files: the two changed and the two renamed; members: the records
        # of the three archives among them.
        self.assertEqual(morvenv.summary_counts(p.stderr.decode())[:3], (4, 5, 4 + 5))
        self.assertEqual(query(self.install, "SELECT options, changed_files, new_files,"
                                             " gone_files FROM runs WHERE id = 3"),
                         [("", 2, 2, 3)])
        got, want = self.answers(self.install), self.fresh_answers()
        for what in want:
            with self.subTest(what):
                self.assertEqual(got[what], want[what])
        # --update is still accepted, and says so in the run's row.
        p = self.build("--update")
        self.assertIn(b"Unchanged: 9  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual(query(self.install, "SELECT options FROM runs WHERE id = 4"),
                         [("--update",)])

    def test_recursive_runs_retire_what_is_gone_below_the_listed_directory(self):
        """--recursive: the subdirectories' files are catalogued, passed
        over when unchanged, and retired when gone, a whole deleted
        subdirectory included; a file behind a link to a directory is
        neither met nor gone. A run without --recursive leaves the
        subdirectories' files alone."""
        deeper = self.coll.path("SUB/DEEPER")
        os.makedirs(deeper)
        write_zip(os.path.join(deeper, "D1.ZIP"), "deeper 1", 2)
        with open(os.path.join(deeper, "D2.TXT"), "wb") as f:
            f.write(b"a plain file two levels down")
        write_zip(self.coll.path("SUB/SECOND.ZIP"), "second", 3)
        elsewhere = os.path.join(self.install.root, "ELSEWHERE")
        os.makedirs(elsewhere)
        write_zip(os.path.join(elsewhere, "LINKED.ZIP"), "linked", 2)
        os.symlink(elsewhere, self.coll.path("LINK"))
        # The folder behind the link is catalogued through its own line.
        self.install.configure([self.coll.dir, self.coll.path("LINK")])
        p = self.build("-r")
        # A new catalogue: no file was passed over. 10 files in COLL, 4
        # below it, 1 behind the link.
        self.assertIn(b"morvdbb: 15 files, ", p.stderr)
        self.assertEqual(morvenv.summary_counts(p.stderr.decode())[:2], (15, None))
        self.install.configure([self.coll.dir])
        p = self.build("--recursive")
        self.assertIn(b"Unchanged: 14  Changed: 0  New: 0  Gone: 0", p.stdout)
        os.remove(self.coll.path("SUB/SECOND.ZIP"))
        shutil.rmtree(deeper)
        os.remove(self.coll.path("A005.ZIP"))
        write_zip(self.coll.path("SUB/NEW.ZIP"), "new below", 2)
        # Without --recursive: the files directly in COLL only.
        p = self.build()
        self.assertIn(b"Unchanged: 9  Changed: 0  New: 0  Gone: 1", p.stdout)
        live = [r[0] for r in query(self.install, "SELECT dos_path FROM files WHERE live = 1")]
        self.assertIn(morvenv.stored_dir(self.coll.dir) + "SUB\\SECOND.ZIP", [
            os.fsdecode(bytes(x)) for x in live])
        p = self.build("-r")
        self.assertIn(b"Unchanged: 10  Changed: 0  New: 1  Gone: 3", p.stdout)
        got = self.answers(self.install)
        # A fresh recursive build of COLL, and the folder behind the link.
        fresh = morvenv.Install()
        try:
            fresh.configure([self.coll.dir])
            self.assertEqual(fresh.run(["-r"]).returncode, morvenv.ended_status(fresh))
            fresh.configure([self.coll.path("LINK")])
            self.assertEqual(fresh.run().returncode, morvenv.ended_status(fresh))
            want = self.answers(fresh)
        finally:
            fresh.cleanup()
        for what in want:
            with self.subTest(what):
                self.assertEqual(got[what], want[what])
        self.assertEqual(query(self.install, "SELECT options FROM runs ORDER BY id DESC LIMIT 1"),
                         [("--recursive",)])

    def test_the_files_of_a_directory_that_cannot_be_read_are_not_gone(self):
        """A listed directory the run may not list (permissions taken away)
        is named in the run log; its files are still there, and keep their
        records. Once readable again, nothing changed."""
        self.build_as_user()
        before = export_rows(self.install)
        os.chmod(self.coll.dir, 0o311)  # searchable, not readable
        os.chmod(self.install.workdir, 0o777)
        p = self.install.run(ordinary_user=True)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn(b"*** Cannot read " + morvenv.stored_dir(self.coll.dir).encode(),
                      self.install.runlog())
        self.assertIn(b"Unchanged: 0  Changed: 0  New: 0  Gone: 0", p.stdout)
        self.assertEqual(export_rows(self.install), before)
        os.chmod(self.coll.dir, 0o755)
        p = self.build_as_user()
        self.assertIn(b"Unchanged: 10  Changed: 0  New: 0  Gone: 0", p.stdout)

    def build_as_user(self):
        """A run without root's privileges (under root they ignore the
        permission bits)."""
        os.chmod(self.install.workdir, 0o777)
        p = self.install.run(ordinary_user=True)
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        self.assertEqual(catcheck.check(self.install.catdir), [])
        return p

    def test_a_catalogue_without_the_database_is_taken_over_without_duplicates(self):
        """As an older program left it: the first run (with --update or
        without) deletes the keys of the records whose paths it meets again
        or finds gone."""
        self.build()
        older = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        os.remove(self.coll.path("A000.ZIP"))
        for args in (["--update"], []):
            with self.subTest(args=args):
                for n in os.listdir(self.install.catdir):
                    os.remove(os.path.join(self.install.catdir, n))
                for n, data in older.items():
                    with open(os.path.join(self.install.catdir, n), "wb") as f:
                        f.write(data)
                p = self.build(*args)
                self.assertIn(b"Unchanged: 0  Changed: 9  New: 0  Gone: 1", p.stdout)
                self.assertEqual(export_rows(self.install), self.fresh_rows())
                p = self.build(*args)
                self.assertIn(b"Unchanged: 9  Changed: 0  New: 0  Gone: 0", p.stdout)

    def test_a_database_of_a_newer_program_stops_the_run_before_it_writes(self):
        self.build()
        before = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        db = sqlite3.connect(os.path.join(self.install.catdir, "MORV.DB"))
        db.execute("PRAGMA user_version = 99")
        db.close()
        for args in ([], ["--update"]):
            p = self.install.run(args)
            self.assertEqual(p.returncode, 2, p.stdout)
            self.assertIn(b"MORV.DB", p.stderr)
            self.assertIn(b"made by a newer program", p.stderr)
            self.assertEqual({n: self.install.cat(n) for n in before}, before)

    def test_catalogue_files_put_back_behind_the_database_are_repaired(self):
        # After runs that finished, the three files are put back as they
        # were before the last one: MORV.DB holds rows of records MORV.DAT
        # no longer has, and its files of that run must be catalogued again.
        self.build()
        older = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        for i in range(3):
            write_zip(self.coll.path("N%03d.ZIP" % i), "new %d" % i, 4)
        self.build()
        for n, data in older.items():
            with open(os.path.join(self.install.catdir, n), "wb") as f:
                f.write(data)
        self.build()
        self.assertEqual(export_rows(self.install), self.fresh_rows())
        self.assertEqual(query(self.install, "SELECT count(*) FROM records WHERE record_number >"
                                             " (SELECT max(record_number) FROM records"
                                             "  WHERE live = 1)"), [(0,)])

    def test_the_checker_sees_a_database_that_disagrees(self):
        self.build()
        db = sqlite3.connect(os.path.join(self.install.catdir, "MORV.DB"))
        db.execute("UPDATE records SET live = 0 WHERE record_number = 1")
        db.execute("UPDATE records SET key = NULL WHERE record_number = 2")
        db.commit()
        db.close()
        problems = catcheck.check(self.install.catdir)
        self.assertTrue(any("names record 1, which MORV.DB holds as retired" in p
                            for p in problems), problems)
        self.assertTrue(any("names record 2, which MORV.DB holds under key None" in p
                            for p in problems), problems)


@unittest.skipUnless(morvenv.programs_built() and catcheck is not None,
                     "programs or checker not available")
class KilledUpdateRuns(unittest.TestCase):
    """SIGKILL at random moments of update runs: the next run repairs, the
    checker passes, the database agrees with MORV.DAT, and the live
    catalogue equals a fresh build."""

    TRIALS = 24

    def setUp(self):
        self.install = morvenv.Install()
        self.coll = Collection(self.install.root, zips=40, plains=20, members=12)
        self.install.configure([self.coll.dir])
        self.rng = random.Random(int(os.environ.get("MORV_TEST_SEED", "0") or 0) + 20261224)

    def tearDown(self):
        self.install.cleanup()

    def mutate(self, trial):
        names = [n for n in self.coll.names() if n.endswith((".ZIP", ".TXT"))]
        for name in self.rng.sample(names, min(len(names), 6)):
            action = self.rng.choice(["change", "delete", "touch"])
            path = self.coll.path(name)
            if action == "delete":
                os.remove(path)
            elif action == "touch":
                touch_later(path, trial + 1)
            elif name.endswith(".ZIP"):
                write_zip(path, "trial %d %s" % (trial, name), self.rng.randint(1, 14))
            else:
                with open(path, "ab") as f:
                    f.write(b"changed in trial %d" % trial)
        for k in range(self.rng.randint(0, 3)):
            write_zip(self.coll.path("T%02d_%d.ZIP" % (trial, k)), "added %d" % trial, 4)

    def fresh_rows(self):
        fresh = morvenv.Install()
        try:
            fresh.configure([self.coll.dir])
            self.assertEqual(fresh.run().returncode, morvenv.ended_status(fresh))
            return export_rows(fresh)
        finally:
            fresh.cleanup()

    def timed_update(self):
        start = time.monotonic()
        p = self.install.run(["--update"])
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        return time.monotonic() - start

    def test_killed_update_runs_are_repaired_by_the_next_run(self):
        p = self.install.run()
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        killed_mid_run = 0
        for trial in range(self.TRIALS):
            with self.subTest(trial=trial):
                self.mutate(trial)
                # How long an update of this much change takes: the kill
                # lands anywhere in it (measured on a copy of the catalogue).
                spare = tempfile.mkdtemp(prefix="morv-spare-")
                shutil.rmtree(spare)
                shutil.copytree(self.install.catdir, spare)
                duration = self.timed_update()
                shutil.rmtree(self.install.catdir)
                shutil.copytree(spare, self.install.catdir)
                shutil.rmtree(spare)
                proc = subprocess.Popen([self.install.morvdbb, "--update"],
                                        cwd=self.install.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(self.rng.uniform(0, duration))
                if proc.poll() is None:
                    killed_mid_run += 1
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                p = self.install.run(["--update"])
                self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
                self.assertEqual(catcheck.check(self.install.catdir), [])
                self.assertEqual(export_rows(self.install), self.fresh_rows())
                self.assertEqual(query(self.install, "SELECT count(*) FROM runs"
                                                     " WHERE outcome = 'running'"), [(0,)])
        # Most kills must have met a run in progress, or the test proves little.
        self.assertGreaterEqual(killed_mid_run, self.TRIALS // 2)

    def test_a_killed_first_run_over_an_older_catalogue_loses_nothing(self):
        # The catalogue an older program built (no MORV.DB); the first run
        # with the database is killed before or after its first commit.
        # The next run (with --update or without) then leaves the catalogue
        # of a fresh build.
        p = self.install.run()
        self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
        older = {n: self.install.cat(n) for n in ("MORV.NDX", "MORV.DAT", "MORV.PTH")}
        for trial in range(10):
            update = trial % 2 == 1
            args = ["--update"] if update else []
            with self.subTest(trial=trial, update=update):
                for n in os.listdir(self.install.catdir):
                    os.remove(os.path.join(self.install.catdir, n))
                for n, data in older.items():
                    with open(os.path.join(self.install.catdir, n), "wb") as f:
                        f.write(data)
                proc = subprocess.Popen([self.install.morvdbb, *args],
                                        cwd=self.install.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(self.rng.uniform(0, 0.3))
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                p = self.install.run(args)
                self.assertEqual(p.returncode, morvenv.ended_status(self.install), p.stderr)
                self.assertEqual(catcheck.check(self.install.catdir), [])
                self.assertEqual(export_rows(self.install), self.fresh_rows())


if __name__ == "__main__":
    unittest.main()

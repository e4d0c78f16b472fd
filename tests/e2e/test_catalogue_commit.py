"""Group commit and the rollback journal on the real program: a run killed
at random moments leaves a catalogue that the next open restores to its
last commit; the files equal those of writing every row at once; catalogue
files that disagree or are symbolic links are refused untouched."""
import os
import random
import signal
import subprocess
import time
import unittest
import zipfile

import morvenv
from driver_common import CATALOGUE, many_files, start, start_held

try:
    import catcheck
except ImportError:
    catcheck = None


def make_zips(directory, count, members, seed):
    os.makedirs(directory, exist_ok=True)
    rnd = random.Random(seed)
    for i in range(count):
        with zipfile.ZipFile(os.path.join(directory, "A%04d.ZIP" % i), "w",
                             zipfile.ZIP_STORED) as z:
            for m in range(members):
                z.writestr(zipfile.ZipInfo("M%04d.TXT" % m, (1995, 5, 3, 12, 0, 0)),
                           rnd.randbytes(24))


class Commits(unittest.TestCase):
    def setUp(self):
        self.inst = morvenv.Install()
        self.addCleanup(self.inst.cleanup)
        self.zips = os.path.join(self.inst.root, "zips")
        make_zips(self.zips, 40, 100, 1)
        many_files(os.path.join(self.inst.root, "plain"), 300)
        self.inst.configure([self.zips, os.path.join(self.inst.root, "plain")])

    def snapshot(self):
        return {n: self.inst.cat(n) for n in CATALOGUE
                if os.path.exists(os.path.join(self.inst.catdir, n))}

    def env(self, **extra):
        e = dict(os.environ, MORV_TEST_SEED="7")
        e.update(extra)
        return e

    def find_check(self):
        if not os.path.exists(self.inst.morvfind):
            return None
        return subprocess.run([self.inst.morvfind, "--check"], cwd=self.inst.workdir,
                              capture_output=True, timeout=600)

    def assert_sound(self, what):
        if catcheck is None:
            self.skipTest("no checker")
        self.assertEqual(catcheck.check(self.inst.catdir), [], what)
        # No record without its key, no key without its record.
        self.assertEqual(len(catcheck.keys(self.inst.catdir)),
                         len(catcheck.records(self.inst.catdir)), what)

    def test_files_equal_those_of_writing_every_row_at_once(self):
        results = {}
        for name, env, args in (("every row", self.env(MORV_WRITE_EVERY_ROW="1"), ()),
                                ("commits", self.env(), ()),
                                ("durable", self.env(), ("--durable",))):
            for n in CATALOGUE:
                p = os.path.join(self.inst.catdir, n)
                if os.path.exists(p):
                    os.remove(p)
            for _ in range(2):  # the second run extends the first one's files
                r = self.inst.run(args=args, env=env)
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertFalse(os.path.exists(os.path.join(self.inst.catdir, "MORV.JNL")))
            results[name] = self.snapshot()
        self.assertEqual(results["commits"], results["every row"])
        self.assertEqual(results["durable"], results["every row"])
        self.assertGreater(len(results["commits"]["MORV.NDX"]), 100 * 810)

    def test_sigkill_at_random_moments_loses_at_most_the_last_commit(self):
        """50 runs, each killed at a random moment; after each, the next
        open (morvfind) restores the last commit, the checker passes, and
        the next run extends the files. Every run after the first updates
        the collection, so the kill is drawn over the time such a run takes
        (timed after the first): an update over an unchanged collection
        ends long before a first run would."""
        r = self.inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        t0 = time.monotonic()
        r = self.inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        whole = time.monotonic() - t0
        rnd = random.Random(5)
        restored = 0
        for trial in range(50):
            dat = os.path.join(self.inst.catdir, "MORV.DAT")
            p = start(self.inst)
            time.sleep(rnd.uniform(0.0, whole))
            p.send_signal(signal.SIGKILL)
            p.communicate()
            restored += os.path.exists(os.path.join(self.inst.catdir, "MORV.JNL"))
            found = self.find_check()
            if found is not None:
                self.assertEqual(found.returncode, 0, (trial, found.stdout, found.stderr))
                self.assertIn(b"catalogue sound", found.stdout)
            self.assertFalse(os.path.exists(os.path.join(self.inst.catdir, "MORV.JNL")), trial)
            self.assertEqual(os.path.getsize(dat) % 38, 0)
            self.assert_sound("trial %d" % trial)
        self.assertGreater(restored, 0)
        r = self.inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_sound("after the trials")

    def test_ctrl_c_keeps_every_finished_step(self):
        many_files(os.path.join(self.inst.root, "more"), 3000)
        self.inst.configure([self.zips, os.path.join(self.inst.root, "more")])
        p = start_held(self.inst, records=500)
        if p is None:
            self.skipTest("the run ended before it could be held")
        p.send_signal(signal.SIGINT)
        p.send_signal(signal.SIGCONT)
        p.communicate()
        self.assertEqual(p.returncode, 130)
        self.assertFalse(os.path.exists(os.path.join(self.inst.catdir, "MORV.JNL")))
        self.assert_sound("after Ctrl-C")
        # The commits made before the stop stay, and the rows held at the
        # stop are committed by the ending.
        held = os.path.getsize(os.path.join(self.inst.catdir, "MORV.DAT")) // 38
        self.assertGreaterEqual(held, 500)
        self.assertEqual(len(catcheck.records(self.inst.catdir)), held)

    def refused(self, what):
        before = self.snapshot()
        r = self.inst.run()
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(what.encode(), r.stderr)
        self.assertEqual(self.snapshot(), before)
        self.assertFalse(os.path.exists(os.path.join(self.inst.catdir, "MORV.JNL")))
        return r

    def test_cut_files_and_planted_links_are_refused_untouched(self):
        r = self.inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        sound = self.snapshot()
        for name, cut in (("MORV.PTH", 3), ("MORV.DAT", 5), ("MORV.DAT", 38 * 200)):
            with self.subTest(name=name, cut=cut):
                with open(os.path.join(self.inst.catdir, name), "wb") as f:
                    f.write(sound[name][:-cut])
                r = self.refused(name)
                self.assertIn(b"morvfind --check", r.stderr)
                with open(os.path.join(self.inst.catdir, name), "wb") as f:
                    f.write(sound[name])
        target = os.path.join(self.inst.root, "elsewhere")
        for name in CATALOGUE:
            with self.subTest(link=name):
                with open(target, "wb") as f:
                    f.write(b"not a catalogue")
                path = os.path.join(self.inst.catdir, name)
                os.rename(path, path + ".kept")
                os.symlink(target, path)
                self.refused("symbolic link")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"not a catalogue")
                os.remove(path)
                os.rename(path + ".kept", path)


if __name__ == "__main__":
    unittest.main()


class ReadersBesideABuild(unittest.TestCase):
    """Lookups and --check while a build commits: every copy catalogued
    before the build is found, and the check reports no problem."""

    def setUp(self):
        self.inst = morvenv.Install()
        self.addCleanup(self.inst.cleanup)
        if not os.path.exists(self.inst.morvfind) or catcheck is None:
            self.skipTest("morvfind or the checker missing")
        self.old = os.path.join(self.inst.root, "old")
        make_zips(self.old, 30, 100, 11)
        self.new = os.path.join(self.inst.root, "new")
        make_zips(self.new, 400, 100, 12)

    def test_lookups_and_check_see_committed_data_only(self):
        self.inst.configure([self.old])
        r = self.inst.run()
        self.assertEqual(r.returncode, 0, r.stderr)
        recs = catcheck.records(self.inst.catdir)
        sample = random.Random(3).sample(recs, 12)
        self.inst.configure([self.new])
        p = start(self.inst)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        lookups = checks = 0
        while p.poll() is None:
            for rec in sample:
                crc = rec["crc"].strip()
                found = subprocess.run([self.inst.morvfind, crc], cwd=self.inst.workdir,
                                       capture_output=True, timeout=60)
                self.assertEqual(found.returncode, 0, (crc, found.stdout, found.stderr))
                self.assertIn(os.path.basename(rec["path"]).encode(), found.stdout)
                lookups += 1
            check = subprocess.run([self.inst.morvfind, "--check"], cwd=self.inst.workdir,
                                   capture_output=True, timeout=600)
            if p.poll() is None or check.returncode == 0:
                self.assertEqual(check.returncode, 0, (check.stdout, check.stderr))
                self.assertIn(b"catalogue sound", check.stdout)
                checks += 1
        p.communicate()
        self.assertEqual(p.returncode, 0)
        self.assertGreater(lookups, 0)
        self.assertGreater(checks, 0)

"""Build runs under hostile conditions: a catalogue directory that fills up
part-way through a run."""
import os
import resource
import subprocess
import unittest

import driver_common
import morvenv

try:
    import catcheck
except ImportError:
    catcheck = None

FILES = 200


def limited(limit):
    """preexec_fn: the run may write files of at most limit bytes (the
    signal that would end it at the limit keeps its default)."""
    def set_limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return set_limit


@unittest.skipIf(catcheck is None, "catalogue checker not available")
class FullCatalogueDisk(unittest.TestCase):
    def setUp(self):
        self.install = morvenv.Install()
        self.files = os.path.join(self.install.root, "F")
        driver_common.many_files(self.files, FILES, 30)
        self.install.configure([self.files])
        self.paths = {morvenv.stored_dir(self.files) + "F%06d.TXT" % k
                      for k in range(FILES)}

    def tearDown(self):
        self.install.cleanup()

    def run_limited(self, limit):
        return subprocess.run([self.install.morvdbb], cwd=self.install.workdir,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, preexec_fn=limited(limit))

    def test_a_full_disk_stops_the_run_with_whole_catalogue_files(self):
        # Limits spread over the growth of the three files, so that each of
        # them is the one that meets the limit in some case.
        failed_files = set()
        for limit in range(1500, 7600, 290):
            with self.subTest(limit=limit):
                driver_common.remove_catalogue(self.install)
                p = self.run_limited(limit)
                # A full disk is reported, never a process ended by a signal.
                self.assertGreaterEqual(p.returncode, 0, p.stderr)
                err = p.stderr.decode("latin-1")
                # A failed index write is the index's own report (its file
                # may keep a node it had taken); only the record file and
                # the path store are checked whole here.
                index_failed = p.returncode == 0
                if p.returncode == 2:
                    self.assertIn("disk full", err)
                    name = next((n for n in driver_common.CATALOGUE if n in err),
                                None)
                    self.assertIsNotNone(name, err)
                    failed_files.add(name)
                    index_failed = name == "MORV.NDX"
                    if not index_failed:
                        self.assertEqual(catcheck.check(self.install.catdir), [])
                else:
                    self.assertEqual(p.returncode, 0, err)
                    self.assertIn(b"Critical Error in Btree Routines!!!", p.stdout)
                # Whatever stopped the run, the record file holds whole
                # records and every one of them names a whole path.
                for rec in morvenv.records(self.install, whole=True):
                    self.assertIn(rec[6], self.paths)
                # With room again, the next run extends the catalogue soundly.
                p = self.install.run()
                self.assertEqual(p.returncode, 0, p.stderr)
                if not index_failed:
                    self.assertEqual(catcheck.check(self.install.catdir), [])
                found = {r[6] for r in morvenv.records(self.install)}
                self.assertEqual(found, self.paths)
        self.assertIn("MORV.DAT", failed_files)


if __name__ == "__main__":
    unittest.main()

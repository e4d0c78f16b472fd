"""Runs stopped from outside without a terminal: signals keep the catalogue
and end with 128 + signal; a second run on a catalogue another run holds is
refused before it writes anything."""
import fcntl
import os
import signal
import unittest

import morvenv
from driver_common import (CATALOGUE, many_files, records, remove_catalogue,
                           start, start_held, wait_for)

try:
    import catcheck
except ImportError:
    catcheck = None


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


class Stops(unittest.TestCase):
    def setUp(self):
        self.inst = morvenv.Install()
        self.addCleanup(self.inst.cleanup)
        self.files = os.path.join(self.inst.root, "files")
        many_files(self.files, 3000)
        self.inst.configure([self.files])

    def held(self):
        p = start_held(self.inst)
        if p is None:
            self.skipTest("the run ended before it could be held")
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        return p

    def check_consistent(self):
        recs = records(self.inst)  # whole records, readable paths
        for r in recs:
            self.assertTrue(r[6].endswith(r[1].rstrip()))
        if catcheck is not None:
            self.assertEqual(catcheck.check(self.inst.catdir), [])
            # Every row but possibly the one under way has its key.
            self.assertGreaterEqual(len(catcheck.keys(self.inst.catdir)),
                                    len(recs) - 1)
        return recs

    def test_signals_keep_the_catalogue(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                remove_catalogue(self.inst)
                p = self.held()
                os.kill(p.pid, sig)
                os.kill(p.pid, signal.SIGCONT)
                out, err = p.communicate()
                self.assertEqual(p.returncode, 128 + sig, err)
                self.assertNotIn(b"\x1b", out)
                self.assertIn(b"Finish:", out)
                for n in CATALOGUE:
                    self.assertTrue(os.path.exists(os.path.join(self.inst.catdir, n)))
                recs = self.check_consistent()
                self.assertGreaterEqual(len(recs), 20)
                self.assertLess(len(recs), 3000)

    def test_second_run_is_refused_while_the_first_holds_the_catalogue(self):
        first = self.held()
        other = os.path.join(self.inst.root, "other")
        os.makedirs(other)
        log = os.path.join(self.inst.workdir, "MORV-DBB.LOG")
        before = {n: self.inst.cat(n) for n in CATALOGUE}
        log_before = slurp(log)
        second = start(self.inst)
        out, err = second.communicate()
        self.assertEqual(second.returncode, 2, out)
        text = err.decode()
        self.assertIn("MORV.DAT", text)
        self.assertIn("another run", text)
        self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
        self.assertEqual(slurp(log), log_before)
        os.kill(first.pid, signal.SIGCONT)
        out, err = first.communicate()
        self.assertEqual(first.returncode, 0, err)
        self.assertEqual(len(self.check_consistent()), 3000)
        self.assertEqual(self.inst.runlog(), b"")

    def test_two_runs_started_at_once(self):
        """Both started together on an empty catalogue directory: whichever
        holds the record file first completes, the other is refused with a
        message naming the held file; the catalogue is sound and holds the
        completed run's records only."""
        runs = [start(self.inst), start(self.inst)]
        ends = [p.communicate() + (p.returncode,) for p in runs]
        statuses = sorted(e[2] for e in ends)
        self.assertIn(statuses, ([0, 2], [0, 0]), [e[1] for e in ends])
        for out, err, status in ends:
            if status == 2:
                self.assertIn(b"another run", err)
                self.assertIn(b"MORV.", err)
                self.assertEqual(err.count(b"\n"), 1, err)
            else:
                self.assertIn(b"Finish:", out)
        self.assertEqual(len(self.check_consistent()), 3000 * statuses.count(0))
        self.assertEqual(self.inst.runlog(), b"")

    def test_a_held_record_file_refuses_the_run(self):
        """Another program holding the record file: refused, nothing written."""
        self.assertEqual(self.inst.run().returncode, 0)
        before = {n: self.inst.cat(n) for n in CATALOGUE}
        with open(os.path.join(self.inst.workdir, "MORV-DBB.LOG"), "wb") as f:
            f.write(b"first run's log\r\n")
        for held in ("MORV.DAT", "MORV.PTH"):
            with self.subTest(held=held):
                with open(os.path.join(self.inst.catdir, held), "rb") as f:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    r = self.inst.run()
                self.assertEqual(r.returncode, 2)
                self.assertIn(held.encode(), r.stderr)
                self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
                self.assertEqual(self.inst.runlog(), b"first run's log\r\n")


if __name__ == "__main__":
    unittest.main()

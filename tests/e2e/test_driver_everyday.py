"""Everyday use of morvdbb on Linux: the run log followed while the run
goes on, names that would forge log lines, a symbolic link planted at the
log, "cat" beside "CAT", --catalogue and --log, and a symbolic link to the
program with a configuration of its own."""
import os
import stat
import subprocess
import unittest

import morvenv
from driver_common import plain_files, stored_dir, wait_for

STAND_IN_UNZIP = """#!/bin/sh
# The first archive test fails at once; the second says it has begun and
# waits for the test's word before it fails too.
d=%s
if [ -e "$d/first" ]; then
  : > "$d/held"
  while [ ! -e "$d/go" ]; do sleep 0.01; done
  exit 9
fi
: > "$d/first"
exit 9
"""


class Everyday(unittest.TestCase):
    def setUp(self):
        self.inst = morvenv.Install()
        self.addCleanup(self.inst.cleanup)

    def test_the_run_log_can_be_followed_during_the_run(self):
        state = os.path.join(self.inst.root, "state")
        fake = os.path.join(self.inst.root, "fakebin")
        os.makedirs(state)
        os.makedirs(fake)
        unzip = os.path.join(fake, "unzip")
        with open(unzip, "w") as f:
            f.write(STAND_IN_UNZIP % state)
        os.chmod(unzip, stat.S_IRWXU)
        first = plain_files(os.path.join(self.inst.root, "A"), {"BAD.ZIP": b"PK not really"})
        second = plain_files(os.path.join(self.inst.root, "B"), {"HOLD.ZIP": b"PK not either"})
        missing = os.path.join(self.inst.root, "UNMOUNTED")
        self.inst.configure([first, missing, second])
        env = dict(self.inst.env, PATH=fake + ":" + os.environ["PATH"])
        p = subprocess.Popen([self.inst.morvdbb, "T"], cwd=self.inst.workdir, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        self.addCleanup(lambda: p.poll() is None and (p.kill(), p.wait()))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(state, "held")), p))
        # The run waits inside its third directory: the lines of the first
        # two are in the file already.
        met = ("*** ERROR in " + stored_dir(first) +
               "BAD.ZIP - was NOT a .ZIP file or was damaged!\r\n"
               "*** Directory not found " + stored_dir(missing) + "\r\n").encode()
        self.assertEqual(self.inst.runlog(), met)
        self.assertIsNone(p.poll())
        open(os.path.join(state, "go"), "w").close()
        out, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(self.inst.runlog(), met + (
            "*** ERROR in " + stored_dir(second) +
            "HOLD.ZIP - was NOT a .ZIP file or was damaged!\r\n").encode())
        self.assertEqual(err.decode(), "morvdbb: 0 files, 0 members, 3 problems "
                                       "(see MORV-DBB.LOG)\n")

    def test_names_cannot_forge_log_lines_or_reach_the_terminal(self):
        d = os.path.join(self.inst.root, "files")
        name = "evil\n*** forged line\x1b[2J.zip"
        plain_files(d, {name: b"not an archive at all"})
        self.inst.configure([d])
        r = self.inst.run()
        self.assertEqual(r.returncode, 1, r.stderr)
        log = self.inst.runlog()
        self.assertEqual(log.count(b"\r\n"), 1)
        self.assertNotIn(b"\x1b", log)
        self.assertNotIn(b"\n*", log)
        self.assertRegex(log, rb"^\*\*\* ERROR in [^\x00-\x1f\x7f]* - was NOT a \.ZIP file "
                              rb"or was damaged!\r\n$")

    def test_a_symbolic_link_at_the_log_is_refused_its_target_kept(self):
        d = plain_files(os.path.join(self.inst.root, "files"), {"A.TXT": b"a plain file"})
        self.inst.configure([d])
        target = os.path.join(self.inst.root, "precious")
        with open(target, "wb") as f:
            f.write(b"not to be emptied")
        os.symlink(target, os.path.join(self.inst.workdir, "MORV-DBB.LOG"))
        r = self.inst.run()
        self.assertEqual(r.returncode, 2)
        self.assertIn(b"MORV-DBB.LOG: cannot create the run log (access denied: a symbolic "
                      b"link, not followed)", r.stderr)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"not to be emptied")

    def test_cat_beside_CAT_and_the_options_for_one_run(self):
        d = plain_files(os.path.join(self.inst.root, "files"), {"A.TXT": b"a plain file"})
        lower = os.path.join(self.inst.root, "cat")
        os.makedirs(lower)
        self.inst.configure([d], catalogue=lower)
        self.assertEqual(self.inst.run().returncode, 0)
        self.assertEqual(sorted(os.listdir(lower)), ["MORV.DAT", "MORV.DB", "MORV.NDX", "MORV.PTH"])
        self.assertEqual(os.listdir(self.inst.catdir), [])  # "CAT" untouched
        # --catalogue in place of line 2, --log in place of MORV-DBB.LOG.
        other = os.path.join(self.inst.root, "other")
        os.makedirs(other)
        log = os.path.join(self.inst.root, "logs", "run.log")
        os.makedirs(os.path.dirname(log))
        r = self.inst.run(["--catalogue", other, "--log", log])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(os.listdir(other)), 4)  # the three files and MORV.DB
        self.assertEqual(os.path.getsize(log), 0)
        self.assertEqual(os.listdir(self.inst.catdir), [])

    def test_a_symbolic_link_to_the_program_reads_its_own_configuration(self):
        d = plain_files(os.path.join(self.inst.root, "files"), {"A.TXT": b"a plain file"})
        self.inst.configure([d])
        linkdir = os.path.join(self.inst.root, "linked")
        mine = os.path.join(self.inst.root, "mine")
        os.makedirs(linkdir)
        os.makedirs(mine)
        os.symlink(self.inst.morvdbb, os.path.join(linkdir, "morvdbb"))
        with open(os.path.join(linkdir, "MORV.CFG"), "w") as f:
            f.write(self.inst.dirlist + "\n" + mine + "\n")
        r = subprocess.run([os.path.join(linkdir, "morvdbb")], cwd=self.inst.workdir,
                           env=self.inst.env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(os.listdir(mine)), 4)  # the three files and MORV.DB
        self.assertEqual(os.listdir(self.inst.catdir), [])
        # Started through PATH, the link's directory is found the same way
        # (the catalogue made anew there shows it).
        for name in os.listdir(mine):
            os.remove(os.path.join(mine, name))
        r = subprocess.run(["morvdbb"], cwd=self.inst.workdir, stdin=subprocess.DEVNULL,
                           env=dict(self.inst.env, PATH=linkdir + ":" + os.environ["PATH"]),
                           capture_output=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.exists(os.path.join(mine, "MORV.DAT")))


if __name__ == "__main__":
    unittest.main()

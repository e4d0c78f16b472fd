"""The status screen of real runs in a real terminal (tmux): the title box,
the phase label, the processing and counter rows with their colours, the
cursor at the end, the error report and its key, F10 and Ctrl-C during a
long run, and the terminal given back in every case."""
import os
import signal
import unittest

import morvenv
import term
from driver_common import many_files, plain_files, stored_dir, wait_for

try:
    import catcheck
except ImportError:
    catcheck = None

NORMAL = (14, 1)  # yellow on blue, 0x1E
PHASE = (4, 7)    # red on light grey, 0x74
CATALOGUE = ("MORV.NDX", "MORV.DAT", "MORV.PTH")


def stopped(pid):
    """True while the process exists and is stopped."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("T", "t")
    except OSError:
        return False


@unittest.skipUnless(term.available(), "tmux is not installed")
class StatusScreen(unittest.TestCase):
    def setUp(self):
        self.inst = morvenv.Install()
        self.addCleanup(self.inst.cleanup)

    def terminal(self, args=()):
        t = term.Terminal([self.inst.morvdbb, *args], cwd=self.inst.workdir)
        self.addCleanup(t.close)
        return t

    def at(self, t, row, col, text, colours=NORMAL):
        line = t.row_text(row)
        self.assertEqual(line[col - 1:col - 1 + len(text)], text,
                         "row %d: %r" % (row, line))
        for i in range(len(text)):
            self.assertEqual(t.cell(row, col + i)[1:], colours, (row, col + i))

    def assert_restored(self, t):
        flags = term.stty_flags(t.stty())
        self.assertIn("icanon", flags)
        self.assertIn("echo", flags)

    def cat_exists(self, name):
        return os.path.exists(os.path.join(self.inst.catdir, name))

    def test_plain_run_screen(self):
        files = plain_files(os.path.join(self.inst.root, "files"), {
            "A.TXT": b"first plain file", "B.TXT": b"second plain file",
            "C.TXT": b"third plain file!", "TEN.TXT": b"0123456789"})
        last = plain_files(os.path.join(self.inst.root, "last"),
                           {"LAST.DAT": b"the only file of the last line"})
        self.inst.configure([files, last])
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 0)
        self.at(t, 2, 4, " MORV DataBase Build 1.62 ")
        self.at(t, 4, 15, "MORV (Quenrith) Version 1.62")
        self.at(t, 7, 25, "Press  F10  to abort processing")
        self.assertEqual(t.cell(2, 2), ("╔", 14, 1))
        self.assertEqual(t.cell(15, 75), ("╝", 14, 1))
        self.at(t, 9, 33, "Directory C1", PHASE)
        self.at(t, 11, 4, "Processing: " + stored_dir(last) + "LAST.DAT")
        self.at(t, 13, 4, "Share      Files:  4")
        self.at(t, 13, 36, "Members:  0")
        self.at(t, 13, 60, "PDupes: 0")
        self.at(t, 14, 20, "Start:")
        self.at(t, 14, 50, "Finish:")
        self.assertRegex(t.row_text(14)[19:], r"^Start:\d\d:\d\d:\d\d {16}Finish:\d\d:\d\d:\d\d")
        self.assertEqual(t.cursor(), (20, 1))
        self.assert_restored(t)
        self.assertEqual(self.inst.runlog(), b"")
        if catcheck is not None:
            self.assertEqual(catcheck.check(self.inst.catdir), [])
            self.assertEqual(len(catcheck.keys(self.inst.catdir)), 4)

    def long_run(self, args=()):
        """A terminal run over thousands of files, held (SIGSTOP) once it has
        catalogued some of them."""
        files = os.path.join(self.inst.root, "many")
        many_files(files, 8000)
        self.inst.configure([files])
        log = os.path.join(self.inst.workdir, "MORV-DBB.LOG")
        if os.path.exists(log):
            os.remove(log)
        dat = os.path.join(self.inst.catdir, "MORV.DAT")
        base = os.path.getsize(dat) if os.path.exists(dat) else 0
        t = self.terminal(args)
        self.addCleanup(self.kill_if_left, t)
        wait_for(lambda: (os.path.exists(log) and os.path.getsize(dat) >= base + 20 * 38)
                 or not os.path.exists("/proc/%d" % t.pid))
        t.signal(signal.SIGSTOP)
        if not stopped(t.pid):
            self.skipTest("the run ended before it could be held")
        return t

    def kill_if_left(self, t):
        """A held run must not outlive its test, whatever failed (only this
        test's own program, never a process that took over its id)."""
        try:
            with open("/proc/%d/cmdline" % t.pid, "rb") as f:
                if f.read().split(b"\0")[0] != self.inst.morvdbb.encode():
                    return
            os.kill(t.pid, signal.SIGKILL)
        except (OSError, TypeError):
            pass

    def test_f10_throws_the_catalogue_away(self):
        self.inst.configure([plain_files(os.path.join(self.inst.root, "old"),
                                         {"OLD.TXT": b"from an earlier run"})])
        self.assertEqual(self.inst.run().returncode, 0)
        self.assertTrue(all(self.cat_exists(n) for n in CATALOGUE))
        t = self.long_run()
        t.send_f10()
        t.signal(signal.SIGCONT)
        self.assertEqual(t.wait_exit(), 0)
        for n in CATALOGUE:
            self.assertFalse(self.cat_exists(n), n)
        self.assertTrue(os.path.exists(os.path.join(self.inst.workdir, "MORV-DBB.LOG")))
        self.at(t, 14, 50, "Finish:")
        self.assertEqual(t.cursor(), (20, 1))
        self.assert_restored(t)

    def test_ctrl_c_keeps_the_catalogue(self):
        t = self.long_run()
        t.send_ctrl_c()
        t.signal(signal.SIGCONT)
        self.assertEqual(t.wait_exit(), 130)
        for n in CATALOGUE:
            self.assertTrue(self.cat_exists(n), n)
        if catcheck is not None:
            self.assertEqual(catcheck.check(self.inst.catdir), [])
            self.assertGreater(len(catcheck.keys(self.inst.catdir)), 0)
        self.assertLess(os.path.getsize(os.path.join(self.inst.catdir, "MORV.DAT")),
                        8000 * 38)
        self.assert_restored(t)

    def error_screen(self, ndx_bytes):
        """A run whose index open fails, waiting at its report."""
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files])
        for n in ("MORV.DAT", "MORV.PTH"):
            with open(os.path.join(self.inst.catdir, n), "wb") as f:
                f.write(b"kept bytes")
        with open(os.path.join(self.inst.catdir, "MORV.NDX"), "wb") as f:
            f.write(ndx_bytes)
        with open(os.path.join(self.inst.workdir, "MORV-DBB.LOG"), "wb") as f:
            f.write(b"earlier log\r\n")
        t = self.terminal()
        t.wait_for("Press any key to return to DOS...", row=6)
        return t

    # A header with key length 99: not this program's index.
    FOREIGN = bytes(12) + (99).to_bytes(2, "little") + (20).to_bytes(2, "little")

    def test_error_report_then_any_key_ends_the_run(self):
        t = self.error_screen(self.FOREIGN)
        self.assertEqual(t.text()[:6], [s.ljust(80) for s in [
            "Critical Error in Btree Routines!!!", "Invalid Btree file or work area",
            "", "Please contact Varnholt", "", "Press any key to return to DOS..."]])
        t.type_text("x")
        self.assertEqual(t.wait_exit(), 0)
        self.assertIn("Files:  0", t.row_text(13))
        self.assertIn("Finish:", t.row_text(14))
        self.assertEqual(t.cursor(), (20, 1))
        for n in CATALOGUE:
            self.assertTrue(self.cat_exists(n), n)
        self.assertEqual(self.inst.cat("MORV.NDX"), self.FOREIGN)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assert_restored(t)

    def test_f10_at_the_error_report_takes_the_abort_path(self):
        t = self.error_screen(self.FOREIGN)
        t.send_f10()
        self.assertEqual(t.wait_exit(), 0)
        for n in CATALOGUE:
            self.assertFalse(self.cat_exists(n), n)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assert_restored(t)

    def test_missing_catalogue_directory(self):
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files], catalogue=os.path.join(self.inst.root, "NOCAT"))
        t = self.terminal()
        t.wait_for("Press any key to return to DOS...", row=6)
        self.assertEqual(t.row_text(2).rstrip(), "Cannot open or Create")
        t.send_keys("Enter")
        self.assertEqual(t.wait_exit(), 0)
        self.assertIn("Start:", t.row_text(14))

    def test_report_to_a_file_does_not_wait_for_a_key(self):
        """Standard output to a file, the keyboard still a terminal: the
        report goes to the file and the run ends without a key."""
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files], catalogue=os.path.join(self.inst.root, "NOCAT"))
        out = os.path.join(self.inst.root, "out.txt")
        t = term.Terminal(["sh", "-c", 'exec "$0" > "$1"', self.inst.morvdbb, out],
                          cwd=self.inst.workdir)
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 0)
        with open(out, "rb") as f:
            data = f.read()
        self.assertNotIn(b"\x1b", data)
        lines = data.decode("utf-8").splitlines()
        first = lines.index("Critical Error in Btree Routines!!!")
        self.assertEqual(lines[first + 1], "Cannot open or Create")
        self.assertEqual(lines[first + 5], "Press any key to return to DOS...")
        self.assertIn("Finish:", lines[-2])

    def test_configuration_missing(self):
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 0)
        cfg = morvenv.dos(os.path.realpath(self.inst.bindir)) + "\\MORV.CFG"
        self.assertTrue(any((cfg + " not found!!!") in line for line in t.text()),
                        "\n".join(t.text()))
        self.at(t, 2, 4, " MORV DataBase Build 1.62 ")
        self.assert_restored(t)

    def test_fatal_message_below_the_box(self):
        self.inst.configure([os.path.join(self.inst.root, "files")])
        os.remove(self.inst.dirlist)
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 2)
        below = "".join(t.text()[15:])  # a long message wraps at column 80
        self.assertIn(self.inst.dirlist, below)
        self.assertIn("file not found", below)
        self.assert_restored(t)


if __name__ == "__main__":
    unittest.main()

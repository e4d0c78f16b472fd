"""The status screen of real runs in a real terminal (tmux): the title box,
the phase label, the processing and counter rows with their colours, the
progress rows below the box, the screen kept up during long steps (a CRC
of a huge file, a slow archive test) and a stop honoured during one, names
in UTF-8, the cursor at the end, the error report and its key, F10 and
Ctrl-C during a long run, and the terminal given back in every case."""
import fcntl
import os
import shutil
import signal
import time
import sqlite3
import unittest
import zipfile

import morvenv
import term
import zipcraft
from driver_common import (CATALOGUE, catcheck, check_plain_catalogue,
                           many_files, plain_files, remove_catalogue,
                           stored_dir, today_mmddyy, wait_for)

NORMAL = (14, 1)  # yellow on blue, 0x1E
PHASE = (4, 7)    # red on light grey, 0x74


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
        t = term.Terminal([self.inst.morvdbb, *args], cwd=self.inst.workdir,
                          env={k: self.inst.env[k] for k in ("HOME", "XDG_CONFIG_HOME")})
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
        first = {"A.TXT": b"first plain file", "B.TXT": b"second plain file",
                 "C.TXT": b"third plain file!", "TEN.TXT": b"0123456789"}
        files = plain_files(os.path.join(self.inst.root, "files"), first)
        only = {"LAST.DAT": b"the only file of the last line"}
        last = plain_files(os.path.join(self.inst.root, "last"), only)
        self.inst.configure([files, last])
        day = today_mmddyy()
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 0)
        check_plain_catalogue(self, self.inst, [(files, first), (last, only)],
                              {day, today_mmddyy()})
        self.at(t, 2, 4, " MORV DataBase Build 1.62 ")
        self.at(t, 4, 15, "MORV (Quenrith) Version 1.62")
        self.at(t, 7, 25, "Press  F10  to abort processing")
        self.assertEqual(t.cell(2, 2), ("╔", 14, 1))
        self.assertEqual(t.cell(15, 75), ("╝", 14, 1))
        self.at(t, 9, 33, "Directory C1", PHASE)
        self.at(t, 11, 4, "Processing: " + stored_dir(last) + "LAST.DAT")
        self.at(t, 12, 4, " " * 70)
        self.status_rows(t, 4)
        self.assert_restored(t)
        self.assertEqual(self.inst.runlog(), b"")
        if catcheck is not None:
            self.assertEqual(len(catcheck.keys(self.inst.catdir)), 4)

    def test_small_files_only_leave_the_processing_row_empty(self):
        """Files of 10 bytes or less are passed over without a trace: no
        "Processing:" row, the counters first drawn by the end."""
        small = plain_files(os.path.join(self.inst.root, "small"),
                            {"TEN.TXT": b"0123456789", "ONE": b"1", "NONE": b""})
        nosuch = os.path.join(self.inst.root, "NOSUCH")
        self.inst.configure([small, nosuch])
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 1)
        self.at(t, 9, 33, "Directory C1", PHASE)
        self.at(t, 11, 3, " " * 72)
        self.at(t, 12, 4, " " * 70)
        self.status_rows(t, 0, problems=1)
        # The missing directory is the run's one problem.
        self.assertEqual(self.inst.runlog(), ("*** Directory not found " + stored_dir(nosuch) +
                                              "\r\n").encode())
        self.assertEqual(self.inst.cat("MORV.DAT"), b"")

    def test_the_processing_row_stays_inside_the_box(self):
        """"Processing: " + the path inside the box: a path too long for it
        shows its end after "...", and a shorter one after it leaves
        nothing of it behind (nor of the frame it would have covered)."""
        deep = os.path.join(self.inst.root, *["P%02d" % i + "x" * 36 for i in range(5)])
        plain_files(deep, {"LONG.TXT": b"a file at the end of a long path"})
        near = plain_files(os.path.join(self.inst.root, "near"),
                           {"L" * 45 + ".TXT": b"a long name that fits the row"})
        short = plain_files(os.path.join(self.inst.root, "s"), {"S.TXT": b"a short name"})
        frame = (" \u2551" + " " * 72 + "\u2551     ")
        for lines, last in (([deep], stored_dir(deep) + "LONG.TXT"),
                            ([deep, near, short], stored_dir(short) + "S.TXT")):
            with self.subTest(last=last[-8:]):
                remove_catalogue(self.inst)
                self.inst.configure(lines)
                t = self.terminal()
                self.assertEqual(t.wait_exit(), 0)
                text = "Processing: " + last
                if len(text) > 70:
                    text = "Processing: ..." + last[-(70 - 15):]
                self.at(t, 11, 4, text.ljust(70))
                for row in (11, 12, 13, 14):
                    self.assertEqual(t.row_text(row)[:3], " \u2551 ", row)
                    self.assertEqual(t.row_text(row)[73:], frame[73:], row)
                self.at(t, 12, 4, " " * 70)
                self.status_rows(t, len(lines))
                t.close()

    def progress_rows(self, t, directory, number, directories, done, found):
        """Rows 17 to 19 as the end of a run leaves them, in the default
        colours."""
        self.assertEqual(t.row_text(17).rstrip(), "Directory %d of %d: %s"
                         % (number, directories, directory))
        self.assertRegex(t.row_text(18).rstrip(),
                         r"^Files/s: \d+\.\d  Members/s: \d+\.\d  Elapsed: \d+:\d\d:\d\d$")
        self.assertEqual(t.row_text(19).rstrip(), "Files done: %d of %d (%d%%)"
                         % (done, found, done * 100 // found))
        for row in (17, 18, 19):
            self.assertEqual(t.cell(row, 1)[1:], (7, 0), row)

    def test_progress_rows_below_the_box(self):
        first = plain_files(os.path.join(self.inst.root, "first"),
                            {"A.TXT": b"first plain file", "SMALL": b"tiny",
                             ".hidden": b"never listed"})
        second = plain_files(os.path.join(self.inst.root, "second"),
                             {"B.TXT": b"second plain file", "C.TXT": b"third plain file!"})
        os.makedirs(os.path.join(second, "SUB"))
        missing = os.path.join(self.inst.root, "NOSUCH")
        # A blank line names no directory, and the directory listed again
        # is searched once.
        self.inst.configure([first, "", missing, " \t", second, first])
        t = self.terminal()
        # The missing directory is the one problem of the run.
        self.assertEqual(t.wait_exit(), 1)
        # The small file counts as done (it was looked at); the hidden file
        # and the subdirectory are never found.
        self.progress_rows(t, stored_dir(second), 3, 3, 4, 4)
        self.status_rows(t, 3, problems=1)
        t.close()
        # With -r the subdirectory is searched too: four directories.
        plain_files(os.path.join(second, "SUB"), {"D.TXT": b"in the subdirectory"})
        remove_catalogue(self.inst)
        t = self.terminal(["-r"])
        self.assertEqual(t.wait_exit(), 1)
        self.progress_rows(t, stored_dir(second) + "SUB\\", 4, 4, 5, 5)
        self.status_rows(t, 4, problems=1)
        self.assertEqual(self.inst.runlog(),
                         b"*** Directory not found " + stored_dir(missing).encode() + b"\r\n")

    def test_utf8_names_are_shown_as_utf8(self):
        name = "\u65e5\u672c\u8a9e-\u00e9t\u00e9"  # Japanese and e-acute
        d = plain_files(os.path.join(self.inst.root, name), {"A.TXT": b"a file in a UTF-8 dir"})
        self.inst.configure([d])
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 0)
        text = "Processing: " + stored_dir(d) + "A.TXT"
        self.assertEqual(t.row_text(11)[3:].rstrip().rstrip("\u2551").rstrip(), text)
        # A wide character takes two columns: the frame stays at column 75.
        self.assertEqual(t.cell(11, 75), ("\u2551", 14, 1))
        self.assertEqual(t.cell(11, 4 + len(text) + 3), (" ", 14, 1))
        self.progress_rows(t, stored_dir(d), 1, 1, 1, 1)
        self.status_rows(t, 1)

    def test_screen_keeps_up_during_a_long_crc_and_a_stop_is_quick(self):
        """The CRC of a huge sparse file: the screen names it as soon as it
        is opened (not the file before), the progress rows go on meanwhile,
        and SIGTERM ends the run at once."""
        first = plain_files(os.path.join(self.inst.root, "first"),
                            {"FIRST.TXT": b"the file before the huge one"})
        huge_dir = os.path.join(self.inst.root, "huge")
        os.makedirs(huge_dir)
        huge = os.path.join(huge_dir, "HUGE.BIN")
        with open(huge, "wb") as f:
            f.truncate(1 << 40)  # 1 TiB of holes: minutes of reading
        self.inst.configure([first, huge_dir])
        t = self.terminal()
        self.addCleanup(self.kill_if_left, t)
        wait_for(lambda: self.has_open(t.pid, huge) or not os.path.exists("/proc/%d" % t.pid))
        opened = time.monotonic()
        self.assertTrue(self.has_open(t.pid, huge), "the CRC never began")
        t.wait_for("Processing: " + stored_dir(huge_dir) + "HUGE.BIN", row=11, timeout=5)
        self.assertLess(time.monotonic() - opened, 1.0)
        self.assertEqual(t.row_text(17).rstrip(), "Directory 2 of 2: " + stored_dir(huge_dir))
        t.wait_for("    CRC     ", row=9, timeout=5)
        self.assertEqual(t.row_text(19)[:25], "Files done: 1 of 2 (50%) ")
        # The elapsed time goes on while the one step lasts.
        t.wait_for("Elapsed: 0:00:01", row=18, timeout=10)
        self.assertTrue(self.has_open(t.pid, huge), "the CRC ended too soon for the test")
        t.signal(signal.SIGTERM)
        stop = time.monotonic()
        t.wait_for("Finish:", row=14, timeout=5)
        self.assertLess(time.monotonic() - stop, 1.0)
        self.assertEqual(t.wait_exit(), 128 + signal.SIGTERM)
        self.assertEqual(self.inst.runlog(), b"")
        self.assert_restored(t)

    @staticmethod
    def has_open(pid, path):
        """True while the process holds path open."""
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            return False
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == path:
                    return True
            except OSError:
                pass
        return False

    def test_screen_keeps_up_during_a_slow_archive_test(self):
        """An archive whose test takes its time (512 MiB to decode): the
        screen names the archive, not the file before, while the test runs."""
        first = plain_files(os.path.join(self.inst.root, "first"),
                            {"FIRST.TXT": b"the file before the archive"})
        zips = os.path.join(self.inst.root, "zips")
        os.makedirs(zips)
        with open(os.path.join(zips, "SLOW.ZIP"), "wb") as f:
            f.write(zipcraft.archive([zipcraft.Member("INSIDE.TXT", b"a member of the slowly "
                                                      b"tested archive"),
                                      zipcraft.slow_member()]))
        self.inst.configure([first, zips])
        t = term.Terminal([self.inst.morvdbb, "T"], cwd=self.inst.workdir,
                          env={"PATH": os.environ.get("PATH", "")})
        self.addCleanup(t.close)
        t.wait_for("Processing: " + stored_dir(zips) + "SLOW.ZIP", row=11, timeout=20)
        self.assertEqual(t.row_text(17).rstrip(), "Directory 2 of 2: " + stored_dir(zips))
        # Still under test: nothing of the archive is counted yet.
        self.assertTrue(self.has_open(t.pid, os.path.join(zips, "SLOW.ZIP")))
        self.assertEqual(t.wait_exit(), 0)
        self.progress_rows(t, stored_dir(zips), 2, 2, 2, 2)
        self.at(t, 13, 36, "Members:  2")
        self.assertEqual(self.inst.runlog(), b"")

    def status_rows(self, t, files, problems=0):
        """Rows 13 and 14 as the end of a run leaves them, in NormalColour
        (row 13 over columns 4 to 73, row 14 the two times), and the cursor
        below the box."""
        self.at(t, 13, 4, "Share      Files:  %d" % files)
        self.at(t, 13, 36, "Members:  0")
        self.at(t, 13, 60, "PDupes: 0")
        self.at(t, 13, 4, t.row_text(13)[3:73])
        self.at(t, 14, 20, "Start:")
        self.at(t, 14, 50, "Finish:")
        self.assertRegex(t.row_text(14)[19:], r"^Start:\d\d:\d\d:\d\d {16}Finish:\d\d:\d\d:\d\d")
        self.at(t, 14, 20, t.row_text(14)[19:33])
        self.at(t, 14, 50, t.row_text(14)[49:64])
        # The summary on row 20, below the box; the prompt after it.
        self.assertRegex(t.row_text(20).rstrip(), r"^morvdbb: (?:[a-zA-Z0-9 ]+: )?%d files?, "
                         r"(?:\d+ unchanged, )?0 members, %d problems?( \(see MORV-DBB.LOG\))?$"
                         % (files, problems))
        self.assertEqual(t.cursor(), (21, 1))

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

    def test_f10_restores_the_catalogue_of_before_the_run(self):
        """F10 undoes this run only: the catalogue earlier runs built is
        back byte for byte, and the screen says so."""
        self.inst.configure([plain_files(os.path.join(self.inst.root, "old"),
                                         {"OLD.TXT": b"from an earlier run"})])
        self.assertEqual(self.inst.run().returncode, 0)
        self.assertTrue(all(self.cat_exists(n) for n in CATALOGUE))
        before = {n: self.inst.cat(n) for n in CATALOGUE}
        t = self.long_run()
        t.send_f10()
        t.signal(signal.SIGCONT)
        self.assertEqual(t.wait_exit(), 3)
        self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
        self.assertFalse(self.cat_exists("MORV.JNL"))
        self.assertTrue(os.path.exists(os.path.join(self.inst.workdir, "MORV-DBB.LOG")))
        self.assertTrue(any("Catalogue restored to its state before this run" in row
                            for row in t.text()), t.text())
        self.at(t, 14, 50, "Finish:")
        self.assertRegex(t.row_text(20).rstrip(),
                         r"^morvdbb: stopped with F10: [\d,]+ files, 0 unchanged, 0 members,"
                         r" 0 problems$")
        self.assertEqual(t.cursor(), (21, 1))
        self.assert_restored(t)
        # The extended catalogue of the earlier run stays, the run in it
        # marked aborted.
        db = sqlite3.connect(os.path.join(self.inst.catdir, "MORV.DB"))
        self.assertEqual(db.execute("SELECT outcome FROM runs ORDER BY id").fetchall(),
                         [("finished",), ("aborted",)])
        db.close()

    def test_f10_in_the_run_that_created_the_catalogue_leaves_no_file(self):
        t = self.long_run()
        self.assertTrue(self.cat_exists("MORV.DB"))
        t.send_f10()
        t.signal(signal.SIGCONT)
        self.assertEqual(t.wait_exit(), 3)
        # Neither the three files, the journal nor the extended catalogue.
        self.assertEqual(os.listdir(self.inst.catdir), [])
        self.assertTrue(os.path.exists(os.path.join(self.inst.workdir, "MORV-DBB.LOG")))
        self.at(t, 14, 50, "Finish:")
        self.assertEqual(t.cursor()[1], 1)

    def test_an_update_run_shows_its_counts_below_the_box(self):
        """Every run on a catalogue is an update run, --update or not."""
        files = os.path.join(self.inst.root, "files")
        for args in (["--update"], []):
            with self.subTest(args=args):
                remove_catalogue(self.inst)
                shutil.rmtree(files, ignore_errors=True)
                plain_files(files, {"A.TXT": b"first plain file",
                                    "B.TXT": b"second plain file"})
                self.inst.configure([files])
                self.assertEqual(self.inst.run().returncode, 0)
                plain_files(files, {"C.TXT": b"a third plain file"})
                os.remove(os.path.join(files, "B.TXT"))
                t = self.terminal(args)
                self.assertEqual(t.wait_exit(), 0)
                # Right below the box, in the default colours, beside the
                # progress rows 17 to 19; the summary after them.
                counts = "Unchanged: 1  Changed: 0  New: 1  Gone: 1"
                self.at(t, 16, 1, counts, colours=(7, 0))
                self.assertEqual(t.row_text(16), counts.ljust(80))
                self.assertEqual(t.row_text(19).rstrip(), "Files done: 2 of 2 (100%)")
                self.assertEqual(t.row_text(20).rstrip(),
                                 "morvdbb: 1 file, 1 unchanged, 0 members, 0 problems")
                self.assertEqual(t.cursor(), (21, 1))
                self.assert_restored(t)
                t.close()

    def test_a_summary_too_long_for_a_row_goes_on_in_the_next(self):
        """Never wider than the terminal's 80 columns: the summary goes on
        in a row of its own, indented, and the cursor comes after it."""
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"first plain file"})
        missing = os.path.join(self.inst.root, "NOSUCH")
        self.inst.configure([files, missing])
        log = os.path.join(self.inst.root, "a long run log name.log")
        self.assertGreater(len("morvdbb: 1 file, 0 members, 1 problem (see %s)" % log), 80)
        t = self.terminal(["--log", log])
        self.assertEqual(t.wait_exit(), 1)
        self.assertEqual(t.row_text(20).rstrip(), "morvdbb: 1 file, 0 members,")
        self.assertEqual(t.row_text(21).rstrip(), " " * 9 + "1 problem (see %s)" % log)
        self.assertEqual(t.cursor(), (22, 1))
        self.assert_restored(t)

    def test_ctrl_c_keeps_the_catalogue(self):
        t = self.long_run()
        t.send_ctrl_c()
        t.signal(signal.SIGCONT)
        self.assertEqual(t.wait_exit(), 130)
        self.assertRegex(t.row_text(20).rstrip(),
                         r"^morvdbb: stopped by signal 2: [\d,]+ files, 0 members, 0 problems$")
        for n in CATALOGUE:
            self.assertTrue(self.cat_exists(n), n)
        if catcheck is not None:
            self.assertEqual(catcheck.check(self.inst.catdir), [])
            self.assertGreater(len(catcheck.keys(self.inst.catdir)), 0)
        self.assertLess(os.path.getsize(os.path.join(self.inst.catdir, "MORV.DAT")),
                        8000 * 38)
        self.assert_restored(t)

    def error_screen(self, ndx_bytes, read_only=None):
        """A run whose index open fails, waiting at its report; read_only:
        a catalogue file to mark read-only."""
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files])
        for n in ("MORV.DAT", "MORV.PTH"):
            with open(os.path.join(self.inst.catdir, n), "wb") as f:
                f.write(b"kept bytes")
        with open(os.path.join(self.inst.catdir, "MORV.NDX"), "wb") as f:
            f.write(ndx_bytes)
        if read_only is not None:
            os.chmod(os.path.join(self.inst.catdir, read_only), 0o444)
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
        # The line below the report names the index file and the reason.
        self.assertEqual(t.row_text(7).rstrip(),
                         morvenv.dos(self.inst.catdir) + "\\MORV.NDX: not an index "
                         "of this program, or damaged")
        t.type_text("x")
        self.assertEqual(t.wait_exit(), 2)
        self.after_report(t)
        for n in CATALOGUE:
            self.assertTrue(self.cat_exists(n), n)
        self.assertEqual(self.inst.cat("MORV.NDX"), self.FOREIGN)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assert_restored(t)

    def after_report(self, t):
        """The report stays on rows 1 to 6; the counter rows are drawn below
        it (row 12 blank over columns 4 to 73), all in NormalColour."""
        self.assertEqual(t.row_text(1).rstrip(), "Critical Error in Btree Routines!!!")
        self.assertEqual(t.row_text(6).rstrip(), "Press any key to return to DOS...")
        self.at(t, 12, 4, " " * 70)
        self.status_rows(t, 0)

    def test_f10_at_the_error_report_takes_the_abort_path(self):
        """The run wrote nothing before its report: F10 leaves the files it
        found as they were."""
        t = self.error_screen(self.FOREIGN)
        before = {n: self.inst.cat(n) for n in CATALOGUE}
        t.send_f10()
        self.assertEqual(t.wait_exit(), 3)
        self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assert_restored(t)

    def test_f10_at_the_error_report_leaves_a_held_catalogue_alone(self):
        """Another program (a build in progress) holds the record file: the
        abort deletes none of the three files."""
        t = self.error_screen(self.FOREIGN)
        before = {n: self.inst.cat(n) for n in CATALOGUE}
        with open(os.path.join(self.inst.catdir, "MORV.DAT"), "rb") as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            t.send_f10()
            self.assertEqual(t.wait_exit(), 3)
        self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.after_report(t)

    def test_f10_at_the_error_report_keeps_files_of_earlier_runs(self):
        """F10 deletes only files this run created: none of three found
        files goes, marked read-only or not."""
        for marked in CATALOGUE:
            with self.subTest(marked=marked):
                remove_catalogue(self.inst)
                t = self.error_screen(self.FOREIGN, read_only=marked)
                before = {n: self.inst.cat(n) for n in CATALOGUE}
                t.send_f10()
                self.assertEqual(t.wait_exit(), 3)
                self.assertEqual({n: self.inst.cat(n) for n in CATALOGUE}, before)
                t.close()

    def test_missing_catalogue_directory_is_one_line_and_no_key(self):
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, no catalogue"})
        missing = os.path.join(self.inst.root, "NOCAT")
        self.inst.configure([files], catalogue=missing)
        with open(os.path.join(self.inst.workdir, "MORV-DBB.LOG"), "wb") as f:
            f.write(b"earlier log\r\n")
        t = self.terminal()
        self.assertEqual(t.wait_exit(), 2)
        text = "".join(line.rstrip("\n") for line in t.text())
        self.assertIn('morvdbb: the catalogue directory "%s"' % missing, text)
        self.assertIn("does not exist - create it, or name another with --catalogue", text)
        self.assertNotIn("Press any key", text)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assertFalse(os.path.exists(missing))
        self.assert_restored(t)

    def test_index_that_cannot_be_opened(self):
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files])
        os.mkdir(os.path.join(self.inst.catdir, "MORV.NDX"))
        with open(os.path.join(self.inst.workdir, "MORV-DBB.LOG"), "wb") as f:
            f.write(b"earlier log\r\n")
        t = self.terminal()
        t.wait_for("Press any key to return to DOS...", row=6)
        self.assertEqual(t.text()[:6], [s.ljust(80) for s in [
            "Critical Error in Btree Routines!!!", "Cannot open or Create",
            "", "Please contact Varnholt", "", "Press any key to return to DOS..."]])
        self.assertEqual(t.row_text(7).rstrip(),
                         morvenv.dos(self.inst.catdir) +
                         "\\MORV.NDX: a directory, not an index file")
        t.send_keys("Enter")
        self.assertEqual(t.wait_exit(), 2)
        self.after_report(t)
        self.assertEqual(self.inst.runlog(), b"earlier log\r\n")
        self.assertEqual(os.listdir(self.inst.catdir), ["MORV.NDX"])
        self.assert_restored(t)

    def test_report_to_a_file_does_not_wait_for_a_key(self):
        """Standard output to a file, the keyboard still a terminal: the
        report goes to the file and the run ends without a key."""
        files = plain_files(os.path.join(self.inst.root, "files"),
                            {"A.TXT": b"never reached, the index failed"})
        self.inst.configure([files])
        os.mkdir(os.path.join(self.inst.catdir, "MORV.NDX"))
        out = os.path.join(self.inst.root, "out.txt")
        t = term.Terminal(["sh", "-c", 'exec "$0" > "$1"', self.inst.morvdbb, out],
                          cwd=self.inst.workdir)
        self.addCleanup(t.close)
        self.assertEqual(t.wait_exit(), 2)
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
        self.assertEqual(t.wait_exit(), 2)
        places = [morvenv.dos(os.path.realpath(self.inst.bindir)) + "\\MORV.CFG",
                  morvenv.dos(self.inst.env["XDG_CONFIG_HOME"]) + "\\morv\\MORV.CFG",
                  "\\etc\\morv\\MORV.CFG"]
        # Below the box, which stays whole (a long line runs on at column
        # 1 of the next row); the cursor below both.
        text = ", ".join(places) + " not found!!!"
        rows = t.text()
        self.assertEqual("".join(rows[16:])[:len(text)], text)
        last = max(i + 1 for i, r in enumerate(rows) if r.strip())
        self.assertEqual(t.cursor(), (max(20, last + 1), 1))
        self.at(t, 2, 4, " MORV DataBase Build 1.62 ")
        self.at(t, 9, 33, "Initializing", PHASE)
        self.assertEqual(t.cell(15, 75), ("╝", 14, 1))
        self.assert_restored(t)

    def test_fatal_message_below_the_box(self):
        """The message from row 17 on, the cursor at row 20 or, when the
        message reaches that row, on the row after it."""
        deep = os.path.join(self.inst.root, *["D" * 60] * 5)
        for listed, reason in ((self.inst.dirlist, "(file not found)"),
                               (os.path.join(deep, "DIRS.LST"), "(path not found)")):
            with self.subTest(listed=len(listed)):
                self.inst.configure([os.path.join(self.inst.root, "files")])
                os.remove(self.inst.dirlist)
                with open(os.path.join(self.inst.bindir, "MORV.CFG"), "w") as f:
                    f.write(listed + "\r\n" + self.inst.catdir + "\r\n")
                t = self.terminal()
                self.assertEqual(t.wait_exit(), 2)
                rows = t.text()
                below = "".join(rows[16:])  # a long message wraps at column 80
                self.assertTrue(rows[16].startswith("morvdbb: "), rows[16])
                self.assertIn(listed, below)
                self.assertIn(reason, below)
                last = max(i + 1 for i, r in enumerate(rows) if r.strip())
                self.assertEqual(t.cursor(), (max(20, last + 1), 1))
                self.assert_restored(t)
                t.close()


if __name__ == "__main__":
    unittest.main()

"""The console layer on a real terminal (tmux) and without one: what the
screen shows, colours included, F10 and other keys, signals, and the
terminal's state after every way out."""
import os
import shutil
import signal
import subprocess
import unittest

import term

TESTBIN = os.environ.get("MORV_TESTBIN", "")
DEMO = os.path.join(TESTBIN, "console_demo")

# PC colours.
BLUE, RED, LIGHT_GREY, YELLOW = 1, 4, 7, 14

FRAME_NEEDED = "needs a terminal of at least 80 columns and 20 rows"


def have_demo():
    return os.path.exists(DEMO)


def restored(t):
    """Asserts what `stty -a` says in the terminal after the program."""
    flags = term.stty_flags(t.stty())
    return "icanon" in flags and "echo" in flags and "isig" in flags


@unittest.skipUnless(have_demo(), "console_demo not built")
@unittest.skipUnless(term.available(), "tmux not installed")
class OnATerminal(unittest.TestCase):
    def run_demo(self, *args, **kw):
        t = term.Terminal([DEMO, *args], **kw)
        self.addCleanup(t.close)
        return t

    def cursor_visible(self, t):
        return t._tmux("display-message", "-p", "-t", "0", "#{cursor_flag}").strip() == "1"

    def test_title_box_frame_and_inside(self):
        t = self.run_demo("box")
        self.assertEqual(t.wait_exit(), 0)
        s = t.screen()
        frame = {(2, 2): "╔", (2, 75): "╗", (15, 2): "╚", (15, 75): "╝"}
        for c in range(3, 75):
            frame[(2, c)] = frame[(15, c)] = "═"
        for r in range(3, 15):
            frame[(r, 2)] = frame[(r, 75)] = "║"
        for (r, c), ch in frame.items():
            self.assertEqual(s[r - 1][c - 1], (ch, YELLOW, BLUE), (r, c))
        for r in range(3, 15):
            for c in range(3, 75):
                self.assertEqual(s[r - 1][c - 1], (" ", YELLOW, BLUE), (r, c))
        # Nothing outside the box was written.
        for r, c in [(1, 1), (2, 1), (2, 76), (16, 2), (8, 80)]:
            self.assertEqual(s[r - 1][c - 1][0], " ")
            self.assertNotEqual(s[r - 1][c - 1][2], BLUE)
        # The box stays on the main screen, the cursor where MoveCursor
        # put it, visible again.
        self.assertEqual(t.cursor(), (20, 1))
        self.assertTrue(self.cursor_visible(t))
        self.assertTrue(restored(t))

    def test_print_at_wrap_empty_text_and_kept_colours(self):
        t = self.run_demo("print")
        self.assertEqual(t.wait_exit(), 0)
        s = t.screen()
        ninety = "".join(chr(ord("a") + i % 26) for i in range(90))
        # 77 characters on row 11 from column 4, the rest from row 12, col 1.
        self.assertEqual(t.row_text(11)[3:], ninety[:77])
        self.assertEqual(t.row_text(12)[:13], ninety[77:])
        for c in range(4, 81):
            self.assertEqual(s[10][c - 1][1:], (RED, LIGHT_GREY), c)
        for c in range(1, 14):
            self.assertEqual(s[11][c - 1][1:], (RED, LIGHT_GREY), c)
        # The wrap overwrote the left frame; the right one is still there.
        self.assertEqual(s[11][1][0], ninety[78])
        self.assertEqual(s[11][74], ("║", YELLOW, BLUE))
        self.assertEqual(s[11][13], (" ", YELLOW, BLUE))
        # The empty text at row 6 left the row as the box made it.
        self.assertEqual([c for c in s[5][2:74]], [(" ", YELLOW, BLUE)] * 72)
        # TextAttribute 0: the characters take the colours already there.
        self.assertEqual(t.row_text(5)[9:13], "KEEP")
        for c in range(10, 14):
            self.assertEqual(s[4][c - 1][1:], (YELLOW, BLUE))
        # MakeAttribute(4, 15) = 0x74: red on light grey, not blinking white.
        self.assertEqual(t.row_text(9)[32:44], "Initializing")
        for c in range(33, 45):
            self.assertEqual(s[8][c - 1][1:], (RED, LIGHT_GREY))
        # MakeAttribute(14, 1) = 0x1E: yellow on blue.
        self.assertEqual(t.row_text(7)[3:9], "Normal")
        self.assertEqual(s[6][3][1:], (YELLOW, BLUE))

    def test_every_colour_pair(self):
        t = self.run_demo("colours")
        self.assertEqual(t.wait_exit(), 0)
        s = t.screen()
        for bg in range(8):
            for fg in range(16):
                # Attribute 0 is "keep the colours": the default ones here.
                want = ("X", LIGHT_GREY, 0) if fg == bg == 0 else ("X", fg, bg)
                self.assertEqual(s[1 + bg][2 * fg], want, (fg, bg))

    def test_code_page_437_characters(self):
        t = self.run_demo("cp437")
        self.assertEqual(t.wait_exit(), 0)
        shown = "".join(t.row_text(r) for r in (2, 3, 4))[:0x100 - 0x20]
        # Python's table leaves 7Fh a control character; the PC shows a house.
        want = bytes(range(0x20, 0x100)).decode("cp437").replace("\x7f", "⌂")
        self.assertEqual(shown, want)

    def test_f10_counted_once_per_press(self):
        t = self.run_demo("keys")
        t.wait_for("F10 count: 0", row=5)
        t.send_f10()
        t.wait_for("F10 count: 1", row=5)
        # Other keys are not F10; two F10s in one burst are two presses.
        t.type_text("abc")
        t.send_keys("F1", "Enter", "Escape")
        t.send_bytes(b"\x1b[21~\x1b[21~")
        t.wait_for("F10 count: 3", row=5)
        t.signal(signal.SIGTERM)
        self.assertEqual(t.wait_exit(), 128 + signal.SIGTERM)
        self.assertIn("F10 count: 3", t.row_text(5))
        self.assertIn("Stopped by signal 15", t.row_text(6))
        self.assertTrue(restored(t))

    def test_terminal_restored_on_every_way_out(self):
        def f10(t):
            t.send_f10()

        cases = [
            ("F10, normal exit", ["keys", "1"], f10, 0),
            ("Ctrl-C", ["keys"], lambda t: t.send_ctrl_c(), 130),
            ("SIGTERM", ["keys"], lambda t: t.signal(signal.SIGTERM), 143),
            ("SIGHUP", ["keys"], lambda t: t.signal(signal.SIGHUP), 129),
            ("Ctrl-\\ (SIGQUIT)", ["keys"], lambda t: t.send_keys("C-\\"), 131),
        ]
        for name, args, action, status in cases:
            with self.subTest(name):
                t = self.run_demo(*args)
                t.wait_for("F10 count: 0", row=5)
                action(t)
                self.assertEqual(t.wait_exit(), status)
                self.assertTrue(restored(t), t.stty())
                self.assertTrue(self.cursor_visible(t))
        for name, args, status in [("exit() inside", ["exit"], 3),
                                   ("uncaught exception", ["throw"], 128 + signal.SIGABRT)]:
            with self.subTest(name):
                t = self.run_demo(*args)
                self.assertEqual(t.wait_exit(), status)
                self.assertTrue(restored(t), t.stty())
                self.assertTrue(self.cursor_visible(t))
                self.assertEqual(t.cell(2, 2), ("╔", YELLOW, BLUE))

    def test_second_stop_signal_leaves_at_once(self):
        for name, send, status in [
                ("SIGTERM", lambda t: t.signal(signal.SIGTERM), 143),
                ("Ctrl-C", lambda t: t.send_ctrl_c(), 130)]:
            with self.subTest(name):
                t = self.run_demo("ignore")
                t.wait_for("F10 count: 0", row=5)
                send(t)
                t.wait_for("seen, going on", row=6)
                send(t)
                self.assertEqual(t.wait_exit(), status)
                self.assertTrue(restored(t), t.stty())

    def test_wait_for_key(self):
        cases = [("a letter", lambda t: t.type_text("x"), "F10: no", ""),
                 ("Esc alone", lambda t: t.send_bytes(b"\x1b"), "F10: no", ""),
                 ("F1", lambda t: t.send_bytes(b"\x1bOP"), "F10: no", ""),
                 ("F10", lambda t: t.send_f10(), "F10: yes", ""),
                 ("Ctrl-C", lambda t: t.send_ctrl_c(), "F10: no", "Signal: 2")]
        for name, send, answer, after in cases:
            with self.subTest(name):
                t = self.run_demo("wait")
                t.wait_for("Press any key to return to DOS...", row=6)
                self.assertEqual(t.row_text(1).rstrip(), "Critical Error in Btree Routines!!!")
                send(t)
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(t.row_text(7).rstrip(), answer)
                self.assertEqual(t.row_text(8).rstrip(), after)
                self.assertEqual(t.cell(7, 1)[1:], (LIGHT_GREY, 0))
                self.assertTrue(restored(t))

    def test_output_to_a_file_with_the_keyboard_on_a_terminal(self):
        # Standard output goes to a file, standard input stays the terminal:
        # the file gets plain lines only, F10 still counts, and the terminal
        # is back in its own mode afterwards.
        import tempfile
        import time
        out = os.path.join(tempfile.mkdtemp(prefix="morv-console-"), "out.txt")
        self.addCleanup(shutil.rmtree, os.path.dirname(out), True)
        t = term.Terminal(["sh", "-c", 'exec "$0" wait > "$1"', DEMO, out])
        self.addCleanup(t.close)
        deadline = time.monotonic() + 30
        while True:
            data = b""
            if os.path.exists(out):
                with open(out, "rb") as f:
                    data = f.read()
            if b"Press any key to return to DOS..." in data:
                break
            self.assertLess(time.monotonic(), deadline, data)
            time.sleep(0.05)
        t.send_f10()
        self.assertEqual(t.wait_exit(), 0)
        with open(out, "rb") as f:
            data = f.read()
        self.assertNotIn(b"\x1b", data)
        self.assertEqual(data.decode().split("\n"),
                         ["Critical Error in Btree Routines!!!", "DOS I/O error", "",
                          "Please contact your hardware repair technician.", "",
                          "Press any key to return to DOS...", "F10: yes", ""])
        self.assertTrue(restored(t), t.stty())
        # Nothing of the program reached the terminal's screen.
        self.assertFalse(any("Critical" in line for line in t.text()))

    def test_typed_keys_are_not_echoed(self):
        t = self.run_demo("keys")
        t.wait_for("F10 count: 0", row=5)
        t.type_text("zqzq")
        t.send_ctrl_c()
        self.assertEqual(t.wait_exit(), 130)
        self.assertFalse(any("zqzq" in line for line in t.text()))


@unittest.skipUnless(have_demo(), "console_demo not built")
class UnderJobControl(unittest.TestCase):
    def test_ctrl_z_gives_the_terminal_back_and_fg_takes_it_again(self):
        import termios
        j = term.JobPty([DEMO, "keys"], env={"TERM": "screen"})
        self.addCleanup(j.close)
        j.read_until(b"F10 count: 0")
        self.assertFalse(j.lflag() & termios.ICANON)
        self.assertFalse(j.lflag() & termios.ECHO)
        j.write(b"\x1a")  # Ctrl-Z
        self.assertEqual(j.wait_event(), "stopped")
        self.assertTrue(j.lflag() & termios.ICANON)
        self.assertTrue(j.lflag() & termios.ECHO)
        # Colours reset, the cursor shown below the box, nothing after that.
        j.read_until(b"\x1b[0m\x1b[?25h\x1b[16;1H")
        self.assertTrue(j.output.endswith(b"\x1b[0m\x1b[?25h\x1b[16;1H"))
        mark = len(j.output)
        j.resume()
        # The whole screen is drawn again, and the keys work as before.
        j.read_until("╔═".encode(), start=mark)
        j.read_until(b"F10 count: 0", start=mark)
        self.assertFalse(j.lflag() & termios.ICANON)
        j.write(b"\x1b[21~")
        j.wait_for("F10 count: 1")
        j.write(b"\x03")  # Ctrl-C
        self.assertEqual(j.wait_event(), 130)
        self.assertTrue(j.lflag() & termios.ICANON)
        self.assertTrue(j.lflag() & termios.ECHO)


    def test_a_refresh_sends_only_the_changed_cells(self):
        import re
        j = term.JobPty([DEMO, "keys"], env={"TERM": "screen"})
        self.addCleanup(j.close)
        # The first refresh draws everything and ends with the cursor move.
        out = j.read_until(b"F10 count: 0")
        end = out.index(b"F10 count: 0")
        j.read_until(b"\x1b[0m\x1b[16;1H", start=end)
        mark = j.output.index(b"\x1b[0m\x1b[16;1H", end) + len(b"\x1b[0m\x1b[16;1H")
        j.write(b"\x1b[21~")
        j.wait_for("F10 count: 1")
        j.read_until(b"\x1b[16;1H", start=mark)
        sent = j.output[mark:]
        # Only the digit changed, so only the digit was written, in its colour.
        self.assertEqual(re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", sent), b"1")
        self.assertIn(b"\x1b[5;15H", sent)
        self.assertIn(b"\x1b[0;93;44m", sent)

    def test_background_job_runs_without_the_keyboard(self):
        import termios
        j = term.JobPty([DEMO, "wait"], env={"TERM": "screen"}, foreground=False)
        self.addCleanup(j.close)
        before = j.lflag()
        # Not stopped for touching the terminal's mode, and the wait does
        # not hang for a key that can never come.
        self.assertEqual(j.wait_event(), 0)
        self.assertEqual(j.lflag(), before)
        self.assertTrue(before & termios.ICANON)


@unittest.skipUnless(have_demo(), "console_demo not built")
class WithoutATerminal(unittest.TestCase):
    def test_redirected_output_is_plain_text(self):
        p = subprocess.run([DEMO, "plain"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(b"\x1b", p.stdout)
        self.assertNotIn(b"\x1b", p.stderr)
        lines = p.stdout.decode("utf-8").split("\n")
        self.assertEqual(lines[0], "A plain line")
        self.assertEqual(lines[1], " ╔" + "═" * 72 + "╗")
        self.assertEqual(lines[3], " ║ Status text" + " " * 60 + "║")
        self.assertEqual(lines[8], " ║" + " " * 30 + "Initializing" + " " * 30 + "║")
        self.assertEqual(lines[14], " ╚" + "═" * 72 + "╝")
        self.assertEqual(len(lines), 16)  # 1 + rows 2..15, then the end

    def test_wait_for_key_returns_without_a_keyboard(self):
        p = subprocess.run([DEMO, "wait"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(b"\x1b", p.stdout)
        self.assertEqual(p.stdout.decode().split("\n")[-2], "F10: no")

    def test_small_or_dumb_terminal_gets_a_message(self):
        cases = [("60x20", 20, 60, {}), ("80x19", 19, 80, {}),
                 ("TERM=dumb", 25, 80, {"TERM": "dumb"})]
        for name, rows, cols, env in cases:
            with self.subTest(name):
                status, out = term.run_pty([DEMO, "plain"], rows, cols, env=env)
                self.assertEqual(status, 0)
                self.assertNotIn(b"\x1b", out)
                text = out.decode("utf-8")
                self.assertIn(FRAME_NEEDED if not env else "at least 80 columns and 20 rows", text)
                if not env:
                    self.assertIn("this one has %dx%d" % (cols, rows), text)
                else:
                    self.assertIn('"dumb"', text)
                self.assertIn("A plain line", text)
                self.assertIn(" ║ Status text", text)

    def test_smallest_terminal_that_fits_is_drawn(self):
        env = {"TERM": "screen"}
        status, out = term.run_pty([DEMO, "box"], 20, 80, env=env)
        self.assertEqual(status, 0)
        self.assertIn(b"\x1b[", out)
        self.assertNotIn(FRAME_NEEDED.encode(), out)
        self.assertIn("╔═".encode(), out)


if __name__ == "__main__":
    unittest.main()

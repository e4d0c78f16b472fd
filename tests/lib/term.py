"""A real terminal for end-to-end tests: a program run inside tmux.

    with Terminal([prog, "box"]) as t:
        t.wait_exit()                  # -> exit status (int)
        t.cell(2, 2)                   # -> ("╔", 14, 1): char, fg, bg
        t.row_text(2)                  # -> the 80 characters of row 2
        t.stty()                       # -> `stty -a` of the same terminal,
                                       #    run after the program ended

    Terminal(cmd, cwd=None, env=None, rows=25, cols=80)
        starts cmd (a list of words) in a fresh tmux server of its own with
        one pane of rows x cols (no status line). env: variables set in
        addition to the inherited environment (TERM is tmux's "screen"
        unless env sets it).
    .wait_for(text, timeout=30, row=None) waits until text is on the screen
        (on that row when given); returns the row number (1-based).
    .screen() -> list of rows, each a list of (char, fg, bg); rows and
        columns of the list are 0-based, of cell() and row_text() 1-based.
        A wide character (East Asian wide or full-width) is followed by a
        cell of its own right half, whose char is "", so that columns stay
        the terminal's columns.
    .cell(row, col) -> (char, fg, bg). Colours are PC colour numbers (0 black,
        1 blue, ... 14 yellow, 15 white), translated from the ANSI colours
        the terminal holds; None where the cell has the terminal's default.
    .row_text(row) -> str; .text() -> the whole screen as lines.
    .cursor() -> (row, col) of the terminal cursor, 1-based.
    .send_f10(), .send_ctrl_c(), .send_keys(*tmux_key_names),
        .type_text(text) (literal characters), .send_bytes(b"...").
    .signal(sig) sends a signal to the program itself; .pid is its id.
    .wait_exit(timeout=30) -> exit status (128 + n when killed by signal n).
    .stty() -> the text of `stty -a`, run in the same terminal once the
        program has ended (waits for that).
    .close() ends the tmux server (also on leaving the with block).

run_pty(cmd, rows, cols, env=None, cwd=None, input=b"") -> (status, bytes)
    runs cmd on a bare pseudo-terminal of that size and returns everything
    it wrote there, escape sequences included, for tests that must see the
    raw output.

JobPty(cmd, rows=25, cols=80, env=None) runs cmd as the foreground job of a
    pseudo-terminal whose session leader is a tiny job-control shell, so that
    Ctrl-Z really stops it: .write(bytes), .read_until(bytes) -> output so
    far, .wait_for(text) (on the screen as python3-pyte draws the output),
    .lflag() -> the terminal's local modes (termios.ICANON, ECHO, ...),
    .wait_event() -> "stopped" or the exit status, .resume() (fg),
    .close(). foreground=False starts it as a background job (cmd &).
"""
import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unicodedata
import unittest

TMUX = shutil.which("tmux")

# ANSI colour index -> PC colour number (the same map both ways).
_ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]


def available():
    return TMUX is not None


def _sgr(params, fg, bg):
    """Applies one SGR parameter list to (fg, bg)."""
    if not params:
        params = [0]
    i = 0
    while i < len(params):
        p = params[i]
        if p == 0:
            fg, bg = None, None
        elif 30 <= p <= 37:
            fg = _ANSI_TO_PC[p - 30]
        elif 90 <= p <= 97:
            fg = _ANSI_TO_PC[p - 90] + 8
        elif 40 <= p <= 47:
            bg = _ANSI_TO_PC[p - 40]
        elif 100 <= p <= 107:
            bg = _ANSI_TO_PC[p - 100] + 8
        elif p == 39:
            fg = None
        elif p == 49:
            bg = None
        elif p in (38, 48) and i + 1 < len(params):
            if params[i + 1] == 5 and i + 2 < len(params):
                n = params[i + 2]
                c = (_ANSI_TO_PC[n] if n < 8 else _ANSI_TO_PC[n - 8] + 8) if n < 16 else ("256", n)
                if p == 38:
                    fg = c
                else:
                    bg = c
                i += 2
            elif params[i + 1] == 2:
                i += 4
        i += 1
    return fg, bg


def parse_capture(data, rows, cols):
    """Cells of `tmux capture-pane -p -e -N` output. The colour state carries
    from one line to the next, as tmux writes it."""
    screen = []
    fg = bg = None
    lines = data.split("\n")
    for r in range(rows):
        line = lines[r] if r < len(lines) else ""
        cells = []
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\x1b" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not ("\x40" <= line[j] <= "\x7e"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    params = [int(x) if x.isdigit() else 0
                              for x in line[i + 2:j].replace(":", ";").split(";") if x != ""]
                    fg, bg = _sgr(params, fg, bg)
                i = j + 1
                continue
            if ch == "\x1b":
                i += 2
                continue
            cells.append((ch, fg, bg))
            if unicodedata.east_asian_width(ch) in ("W", "F"):
                cells.append(("", fg, bg))
            i += 1
        while len(cells) < cols:
            cells.append((" ", None, None))
        screen.append(cells[:cols])
    return screen


class Terminal:
    def __init__(self, cmd, cwd=None, env=None, rows=25, cols=80):
        if TMUX is None:
            raise RuntimeError("tmux is not installed")
        self.rows, self.cols = rows, cols
        self.dir = tempfile.mkdtemp(prefix="morv-term-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        self._status = os.path.join(self.dir, "status")
        self._stty = os.path.join(self.dir, "stty")
        self._pidfile = os.path.join(self.dir, "pid")
        self.pid = None
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\n"
                    "set -g default-terminal screen\n"
                    "set -g history-limit 2000\n"
                    "set -g escape-time 0\n")
        # The wrapper keeps the pane alive after the program, records the
        # exit status and the terminal's settings, and shields itself from
        # the Ctrl-C meant for the program (a trap, not an ignore: ignored
        # signals would be inherited).
        self._wrapper = os.path.join(self.dir, "wrapper")
        lines = ["trap : INT TERM HUP QUIT",
                 "echo $$ > %s" % shlex.quote(self._wrapper)]
        if cwd:
            lines.append("cd " + shlex.quote(cwd))
        for k, v in (env or {}).items():
            lines.append("export %s=%s" % (k, shlex.quote(v)))
        lines.append("sh -c 'echo $$ > %s; exec \"$@\"' sh %s" % (
            shlex.quote(self._pidfile), " ".join(shlex.quote(c) for c in cmd)))
        lines.append("echo $? > %s.tmp; mv %s.tmp %s" % ((shlex.quote(self._status),) * 3))
        lines.append("stty -a > %s.tmp 2>&1; mv %s.tmp %s" % ((shlex.quote(self._stty),) * 3))
        lines.append("while :; do sleep 3600; done")
        script = os.path.join(self.dir, "run.sh")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        self._tmux("-f", conf, "new-session", "-d", "-x", str(cols), "-y", str(rows),
                   "sh " + shlex.quote(script))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with open(self._pidfile) as f:
                    self.pid = int(f.read().strip())
                break
            except (OSError, ValueError):
                time.sleep(0.02)

    def _tmux(self, *args, check=True):
        return subprocess.run([TMUX, "-S", self.socket, *args], check=check,
                              capture_output=True, text=True).stdout

    def close(self):
        if self.dir:
            # The wrapper shrugs off the hang-up of kill-server (it traps
            # HUP to outlive the program), so end its process group first:
            # it leads a session of its own, holding the pane's processes.
            try:
                with open(self._wrapper) as f:
                    os.killpg(int(f.read().strip()), signal.SIGKILL)
            except (OSError, ValueError):
                pass
            self._tmux("kill-server", check=False)
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- reading the screen ---
    def screen(self):
        data = self._tmux("capture-pane", "-p", "-e", "-N", "-t", "0")
        return parse_capture(data, self.rows, self.cols)

    def cell(self, row, col):
        return self.screen()[row - 1][col - 1]

    def row_text(self, row):
        return "".join(c[0] for c in self.screen()[row - 1])

    def text(self):
        return ["".join(c[0] for c in r) for r in self.screen()]

    def cursor(self):
        out = self._tmux("display-message", "-p", "-t", "0", "#{cursor_y} #{cursor_x}")
        y, x = out.split()
        return int(y) + 1, int(x) + 1

    def wait_for(self, text, timeout=30, row=None):
        deadline = time.monotonic() + timeout
        while True:
            lines = self.text()
            for i, line in enumerate(lines, 1):
                if (row is None or row == i) and text in line:
                    return i
            if time.monotonic() > deadline:
                raise AssertionError("%r did not appear; screen:\n%s" % (text, "\n".join(lines)))
            time.sleep(0.05)

    # --- input ---
    def send_keys(self, *keys):
        self._tmux("send-keys", "-t", "0", *keys)

    def type_text(self, text):
        self._tmux("send-keys", "-t", "0", "-l", text)

    def send_bytes(self, data):
        self._tmux("send-keys", "-t", "0", "-H", *("%02x" % b for b in data))

    def send_f10(self):
        self.send_bytes(b"\x1b[21~")

    def send_ctrl_c(self):
        self.send_keys("C-c")

    def signal(self, sig):
        os.kill(self.pid, sig)

    # --- the end ---
    def _wait_file(self, path, timeout):
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; screen:\n" + "\n".join(self.text()))
            time.sleep(0.05)
        with open(path) as f:
            return f.read()

    def wait_exit(self, timeout=30):
        return int(self._wait_file(self._status, timeout).strip())

    def stty(self, timeout=30):
        return self._wait_file(self._stty, timeout)


def stty_flags(text):
    """The words of `stty -a` output (so "icanon" and "-icanon" differ)."""
    return set(text.replace(";", " ").split())


def run_pty(cmd, rows, cols, env=None, cwd=None, input=b"", timeout=30):
    """Runs cmd on a bare pseudo-terminal of rows x cols; returns (exit
    status, everything written to the terminal)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    full_env = dict(os.environ)
    full_env.update(env or {})
    p = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                         env=full_env, start_new_session=True)
    os.close(slave)
    if input:
        os.write(master, input)
    out = b""
    deadline = time.monotonic() + timeout
    while True:
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            out += chunk
        elif p.poll() is not None:
            # Drained and ended.
            r, _, _ = select.select([master], [], [], 0.1)
            if not r:
                break
        if time.monotonic() > deadline:
            p.kill()
            break
    status = p.wait()
    os.close(master)
    return (128 - status if status < 0 else status), out


class JobPty:
    def __init__(self, cmd, rows=25, cols=80, env=None, timeout=30, foreground=True):
        self.timeout = timeout
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.slave = slave
        ctl_r, self._ctl = os.pipe()
        self._events, ev_w = os.pipe()
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.output = b""
        try:
            import pyte
            self._screen = pyte.Screen(cols, rows)
            self._stream = pyte.ByteStream(self._screen)
        except ImportError:
            self._screen = self._stream = None
        pid = os.fork()
        if pid == 0:  # the shell: session leader, owns the terminal
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    if foreground:
                        os.tcsetpgrp(slave, os.getpid())
                    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                    for fd in (0, 1, 2):
                        os.dup2(slave, fd)
                    os.execvpe(cmd[0], cmd, full_env)
                try:
                    os.setpgid(job, job)
                    if foreground:
                        os.tcsetpgrp(slave, job)
                except OSError:
                    pass
                while True:
                    _, st = os.waitpid(job, os.WUNTRACED)
                    if os.WIFSTOPPED(st):
                        os.tcsetpgrp(slave, os.getpgrp())
                        os.write(ev_w, b"S\n")
                        os.read(ctl_r, 1)
                        os.tcsetpgrp(slave, job)
                        os.killpg(job, signal.SIGCONT)
                    else:
                        code = os.WEXITSTATUS(st) if os.WIFEXITED(st) else 128 + os.WTERMSIG(st)
                        os.write(ev_w, b"E%d\n" % code)
                        os._exit(0)
            finally:
                os._exit(1)
        self.pid = pid
        os.close(ctl_r)
        os.close(ev_w)

    def _drain(self, wait):
        r, _, _ = select.select([self.master], [], [], wait)
        if r:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                chunk = b""
            self.output += chunk
            if self._stream is not None:
                self._stream.feed(chunk)

    def wait_for(self, text):
        """Waits until text is on the emulated screen (python3-pyte)."""
        if self._screen is None:
            raise unittest.SkipTest("python3-pyte is not installed")
        deadline = time.monotonic() + self.timeout
        while not any(text in line for line in self._screen.display):
            if time.monotonic() > deadline:
                raise AssertionError("%r not on the screen:\n%s" % (text, "\n".join(self._screen.display)))
            self._drain(0.05)

    def write(self, data):
        os.write(self.master, data)

    def read_until(self, data, start=0):
        deadline = time.monotonic() + self.timeout
        while data not in self.output[start:]:
            if time.monotonic() > deadline:
                raise AssertionError("%r not written; got %r" % (data, self.output[-400:]))
            self._drain(0.05)
        return self.output

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def wait_event(self):
        deadline = time.monotonic() + self.timeout
        line = b""
        while not line.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise AssertionError("no stop or exit; output %r" % self.output[-400:])
            self._drain(0.02)
            r, _, _ = select.select([self._events], [], [], 0.02)
            if r:
                line += os.read(self._events, 1)
        return "stopped" if line == b"S\n" else int(line[1:])

    def resume(self):
        os.write(self._ctl, b"c")

    def close(self):
        # The job may still run or be stopped: end it and its shell.
        for pid in (self.job_pid(), self.pid):
            if pid:
                for sig in (signal.SIGKILL, signal.SIGCONT):
                    try:
                        os.kill(pid, sig)
                    except OSError:
                        pass
        for fd in (self.master, self.slave, self._ctl, self._events):
            try:
                os.close(fd)
            except OSError:
                pass
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass

    def job_pid(self):
        """The job's process id (a child of the shell), or None."""
        try:
            for name in os.listdir("/proc"):
                if name.isdigit():
                    with open("/proc/%s/stat" % name) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if int(fields[1]) == self.pid:
                        return int(name)
        except OSError:
            pass
        return None

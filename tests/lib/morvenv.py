"""Shared helpers of the end-to-end tests: a private copy of the built
programs (the configuration is looked for beside the program), the
configuration and directory list, and runs of the real binaries."""
import os
import shutil
import struct
import subprocess
import tempfile

MORVDBB = os.environ.get("MORVDBB", "")
MORVFIND = os.environ.get("MORVFIND", "")
TESTBIN = os.environ.get("MORV_TESTBIN", "")
SOURCE = os.environ.get("MORV_SOURCE", "")
SHARED = os.path.normpath(os.path.join(SOURCE, "..", "shared")) if SOURCE else ""


def decode_field(raw):
    """Catalogue bytes as morvfind writes them: UTF-8 when valid, else CP437."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("cp437")


def programs_built():
    """Both programs exist (the lookup tests need a build to look in)."""
    return bool(MORVDBB and os.path.exists(MORVDBB)
                and MORVFIND and os.path.exists(MORVFIND))


def dos(path):
    """A host path written the way the configuration files may hold it."""
    return path.replace("/", "\\")


def stored_dir(host_dir):
    """A collection directory as the program shows and stores it: DOS form,
    one "\\" at the end."""
    return dos(host_dir).rstrip("\\") + "\\"


def records(install, whole=True):
    """The catalogue of an install, decoded in record order: [(crc, name,
    member date, run date, position, length, path)], the texts as stored
    (the name blank-padded to 12). whole: MORV.DAT must hold whole 38-byte
    records; otherwise a cut last record is left out."""
    dat = install.cat("MORV.DAT")
    pth = install.cat("MORV.PTH")
    if whole:
        assert len(dat) % 38 == 0, len(dat)
    out = []
    for off in range(0, len(dat) - len(dat) % 38, 38):
        r = dat[off:off + 38]
        pos, length = struct.unpack("<ih", r[32:38])
        out.append((r[0:8].decode("latin-1"), r[8:20].decode("latin-1"),
                    r[20:26].decode("latin-1"), r[26:32].decode("latin-1"),
                    pos, length,
                    pth[pos - 1:pos - 1 + length].decode("latin-1")))
    return out


def is_note(line):
    """True for a run log line that is no problem of its own: members
    stored with folders, a member not tested, a nested archive not opened,
    a member left out for want of its CRC-32, a volume set missing
    volumes, the reason under a problem's line (indented)."""
    return (line.endswith(b" stored with PATH information.") or line.startswith(b"    ")
            or b" not tested" in line or b") not opened: " in line
            or b" not catalogued - " in line or b": volume set incomplete - " in line)


def problem_lines(log):
    """The lines of a run log (bytes) that name problems."""
    return [l for l in log.split(b"\r\n")[:-1] if not is_note(l)]


def ended_status(install):
    """The exit status of a run that ended: 1 when its run log names
    problems (a file or directory damaged, unreadable, missing or not
    wholly catalogued), 0 when it holds notes at most."""
    return 1 if problem_lines(install.runlog()) else 0


SUMMARY = (r"morvdbb: (?:[a-zA-Z0-9 ]+: )?([\d,]+) files?,(?: ([\d,]+) unchanged,)? "
           r"([\d,]+) members?, ([\d,]+) problems?")


def summary_counts(text):
    """(files, unchanged, members, problems) of the summary a run that
    ended printed ("morvdbb: 4,026 files, 12 unchanged, 17,169 members, 174
    problems ..."; unchanged None when the run was no update), or None when
    there is none. A summary too long for 80 columns goes on in a line
    indented by 9 blanks: it is read as one."""
    import re
    found = re.search(SUMMARY, re.sub(r"\n {9}(?=\S)", " ", text))
    if found is None:
        return None
    return tuple(None if g is None else int(g.replace(",", "")) for g in found.groups())


def summary(text):
    """(files, members, problems) of the summary line a run that ended
    printed, or None when there is none (see summary_counts)."""
    counts = summary_counts(text)
    return None if counts is None else (counts[0], counts[2], counts[3])


class Install:
    """A temporary directory holding a copy of morvdbb (and morvfind), the
    MORV.CFG beside them, a catalogue directory and a work directory that is
    the runs' current directory."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="morv-e2e-")
        self.bindir = os.path.join(self.root, "bin")
        self.catdir = os.path.join(self.root, "CAT")
        self.workdir = os.path.join(self.root, "work")
        for d in (self.bindir, self.catdir, self.workdir):
            os.makedirs(d)
        self.morvdbb = os.path.join(self.bindir, "morvdbb")
        shutil.copy2(MORVDBB, self.morvdbb)
        self.morvfind = os.path.join(self.bindir, "morvfind")
        if MORVFIND and os.path.exists(MORVFIND):
            shutil.copy2(MORVFIND, self.morvfind)
        self.dirlist = os.path.join(self.root, "DIRS.LST")
        # The per-user places of MORV.CFG lie inside the install, so that a
        # configuration of the machine's user never takes part.
        self.home = os.path.join(self.root, "home")
        self.env = dict(os.environ, HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.root, "xdg"))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def configure(self, directories, catalogue=None, newline="\r\n"):
        """Writes the directory list and MORV.CFG (line 1: the list, line 2:
        the catalogue directory)."""
        with open(self.dirlist, "w", newline="") as f:
            f.write("".join(d + newline for d in directories))
        cat = self.catdir if catalogue is None else catalogue
        with open(os.path.join(self.bindir, "MORV.CFG"), "w", newline="") as f:
            f.write(self.dirlist + newline + cat + newline)

    def run(self, args=(), timeout=600, stdin=subprocess.DEVNULL, env=None,
            ordinary_user=False):
        """Runs morvdbb without a terminal; returns CompletedProcess.
        ordinary_user: under root, the run gives up its privileges first
        (user and group 65534), so that permission bits bind it; the
        install is then opened to that user (the catalogue directory
        writable)."""
        drop = None
        if ordinary_user and os.geteuid() == 0:
            os.chmod(self.root, 0o755)
            os.chmod(self.catdir, 0o777)

            def drop():
                os.setgroups([])
                os.setgid(65534)
                os.setuid(65534)
        return subprocess.run([self.morvdbb, *args], cwd=self.workdir,
                              stdin=stdin, capture_output=True, timeout=timeout,
                              env=self.environment(env), preexec_fn=drop)

    def environment(self, env=None):
        """env (default: this process's) with the per-user places of
        MORV.CFG inside the install, unless env sets them otherwise."""
        e = dict(env if env is not None else os.environ)
        for k in ("HOME", "XDG_CONFIG_HOME"):
            if e.get(k) == os.environ.get(k):
                e[k] = self.env[k]
        return e

    def cat(self, name):
        p = os.path.join(self.catdir, name)
        with open(p, "rb") as f:
            return f.read()

    def runlog(self):
        with open(os.path.join(self.workdir, "MORV-DBB.LOG"), "rb") as f:
            return f.read()

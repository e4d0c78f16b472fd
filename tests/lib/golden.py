"""Golden runs: a seeded catalogue build over a fixed collection, and the
digests of what it wrote (MORV.NDX, MORV.DAT, MORV.PTH and the run log
MORV-DBB.LOG) with the dates of the run day masked.

Two collections:
  demo    the files tools/demo.py makes (its make_collection);
  corpus  the shared corpus (../shared/corpus beside the project, or
          where MORV_CORPUS says), each
          archive linked under an 8.3 name as .ZIP and again as .EXE.

The inputs are made deterministic:
  - the program lists a directory in the host's order (on ext4 the order of
    a name hash, not of creation), so every collection file gets a
    directory of its own and the directory list names them in a fixed
    order;
  - the directory list holds relative paths (the run's current directory
    is the collection root), so no temporary path reaches the catalogue;
  - MORV_TEST_SEED fixes the key suffix sequence; member dates of the demo
    archives are fixed by demo.py; file times are set to one fixed time.

Masked: the run date of every record (bytes 26-31) and, in a record of a
plain file (its path ends in its own name), the member date (bytes 20-25)
when it is the run date; both become "??????". Dates read from archives
are kept. Any MMDDYY of the run day in the run log is masked the same way.

The golden digests live in tests/golden/golden.json; tests/golden/
regenerate.py writes them (see tests/e2e/test_golden.py)."""
import datetime
import hashlib
import importlib.util
import json
import os
import shutil
import subprocess
import tempfile

import catcheck

SEED = "42"
FILES = ("MORV.NDX", "MORV.DAT", "MORV.PTH", "MORV-DBB.LOG")
RECORD_SIZE = 38
MASK = b"??????"
FIXED_TIME = 757382400  # 1994-01-01 00:00:00 UTC
GOLDEN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "golden", "golden.json")


def corpus_dir(source):
    """../shared/corpus beside the project root; the environment variable
    MORV_CORPUS names another place (a worktree has no ../shared)."""
    if os.environ.get("MORV_CORPUS"):
        return os.environ["MORV_CORPUS"]
    return os.path.normpath(os.path.join(source, "..", "shared", "corpus"))


def corpus_sources(source):
    """The corpus files in sorted order (relative paths), [] when absent."""
    top = corpus_dir(source)
    if not os.path.isdir(top):
        return []
    out = []
    for d, _, files in os.walk(top):
        for f in files:
            rel = os.path.relpath(os.path.join(d, f), top)
            if rel not in ("MANIFEST.tsv", "README.txt") and os.path.isfile(os.path.join(top, rel)):
                out.append(rel)
    return sorted(out)


def corpus_identity(source):
    """A digest of the corpus as input: every name and content."""
    h = hashlib.sha256()
    top = corpus_dir(source)
    for rel in corpus_sources(source):
        with open(os.path.join(top, rel), "rb") as f:
            h.update(rel.encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return h.hexdigest()


def _demo_files(source, scratch):
    """[(collection directory, name, bytes)] of the demo collection, in the
    order of demo.py's directory list and by name within a directory."""
    demo_dir = os.path.join(scratch, "demo")
    build = os.path.join(scratch, "demo-build")
    os.makedirs(build)
    saved = {k: os.environ.get(k) for k in ("MORV_DEMO_DIR", "MORV_DEMO_BUILD")}
    os.environ["MORV_DEMO_DIR"], os.environ["MORV_DEMO_BUILD"] = demo_dir, build
    try:
        spec = importlib.util.spec_from_file_location(
            "morv_demo", os.path.join(source, "tools", "demo.py"))
        demo = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(demo)
        demo.make_collection()
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v
    with open(os.path.join(demo_dir, "DIRS.LST"), newline="") as f:
        dirs = [l for l in f.read().split("\r\n") if l]
    out = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                out.append((os.path.basename(d), name, f.read()))
    return out


def _lay_out(work, entries):
    """Writes (collection directory, name, bytes or link target) entries,
    each into a directory of its own; returns the directory list (relative,
    DOS form)."""
    dirs = []
    for i, (top, name, content) in enumerate(entries, 1):
        rel = os.path.join(top, "%03d" % i)
        os.makedirs(os.path.join(work, rel))
        path = os.path.join(work, rel, name)
        if isinstance(content, bytes):
            with open(path, "wb") as f:
                f.write(content)
            os.utime(path, (FIXED_TIME, FIXED_TIME))
        else:
            os.symlink(content, path)
        dirs.append(rel.replace("/", "\\"))
    return dirs


def collection(name, source, scratch):
    """Lays the named collection out under scratch/work; returns its
    directory list, or None when the collection is not available."""
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    if name == "demo":
        return _lay_out(work, _demo_files(source, scratch))
    top = corpus_dir(source)
    sources = corpus_sources(source)
    if not sources:
        return None
    entries = []
    for i, rel in enumerate(sources):
        for ext in (".ZIP", ".EXE"):
            entries.append(("CORPUS", "R%03d%s" % (i, ext), os.path.join(top, rel)))
    return _lay_out(work, entries)


def run_dates():
    """The MMDDYY texts a run started now may carry (today, and yesterday
    for a run that began before midnight)."""
    today = datetime.date.today()
    return {d.strftime("%m%d%y").encode() for d in (today, today - datetime.timedelta(days=1))}


def mask_records(dat, dates):
    """MORV.DAT with the run-day dates masked (see the module text). Raises
    ValueError when a record carries a run date that is not of this run."""
    if len(dat) % RECORD_SIZE:
        raise ValueError("MORV.DAT holds %d bytes, not whole records" % len(dat))
    out = bytearray(dat)
    for off in range(0, len(dat), RECORD_SIZE):
        r = dat[off:off + RECORD_SIZE]
        if r[26:32] not in dates:
            raise ValueError("record %d: run date %r is not the run day"
                             % (off // RECORD_SIZE + 1, r[26:32]))
        out[off + 26:off + 32] = MASK
    return bytes(out)


def mask_plain_dates(dat, pth, dates):
    out = bytearray(dat)
    for off in range(0, len(dat), RECORD_SIZE):
        r = dat[off:off + RECORD_SIZE]
        pos = int.from_bytes(r[32:36], "little", signed=True)
        length = int.from_bytes(r[36:38], "little", signed=True)
        path = pth[pos - 1:pos - 1 + length]
        name = r[8:20].rstrip(b" ")
        if r[20:26] in dates and path.endswith(b"\\" + name):
            out[off + 20:off + 26] = MASK
    return bytes(out)


def masked(files, dates):
    """{file name: bytes} of one run with the run-day dates masked."""
    out = dict(files)
    dat = mask_records(files["MORV.DAT"], dates)
    out["MORV.DAT"] = mask_plain_dates(dat, files["MORV.PTH"], dates)
    log = files["MORV-DBB.LOG"]
    for d in dates:
        log = log.replace(d, MASK)
    out["MORV-DBB.LOG"] = log
    return out


def run(morvdbb, name, source):
    """One seeded run over the named collection in a fresh scratch
    directory. Returns (files, CompletedProcess, problems) with files
    {name: bytes} as written and the problems catcheck finds in the
    catalogue, or None when the collection is not available."""
    scratch = tempfile.mkdtemp(prefix="morv-golden-")
    try:
        dirs = collection(name, source, scratch)
        if dirs is None:
            return None
        bindir = os.path.join(scratch, "bin")
        catdir = os.path.join(scratch, "CAT")
        os.makedirs(bindir)
        os.makedirs(catdir)
        program = os.path.join(bindir, "morvdbb")
        shutil.copy2(morvdbb, program)
        dirlist = os.path.join(scratch, "DIRS.LST")
        with open(dirlist, "w", newline="") as f:
            f.write("".join(d + "\r\n" for d in dirs))
        with open(os.path.join(bindir, "MORV.CFG"), "w", newline="") as f:
            f.write(dirlist + "\r\n" + catdir + "\r\n")
        env = dict(os.environ, MORV_TEST_SEED=SEED)
        work = os.path.join(scratch, "work")
        proc = subprocess.run([program], cwd=work, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=900)
        files = {}
        for f in FILES:
            where = work if f == "MORV-DBB.LOG" else catdir
            with open(os.path.join(where, f), "rb") as fh:
                files[f] = fh.read()
        return files, proc, catcheck.check(catdir)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def digests(files):
    return {f: {"size": len(files[f]), "sha256": hashlib.sha256(files[f]).hexdigest()}
            for f in FILES}


def load():
    with open(GOLDEN) as f:
        return json.load(f)

"""Real archives no test here wrote: the ZIP, JAR and wheel files of this
machine (/usr/share, /usr/lib/python3) and, when present, the shared corpus
of test archives. They are linked, never copied, into the collection under
8.3 names. Every run must end normally; for each archive whose local
headers agree with its central directory, what is catalogued must equal
what `unzip -Zv` lists, under the listing's rules."""
import os
import re
import shutil
import struct
import subprocess
import unittest
import zipfile

import morvenv

from archive_common import ArchiveRun

MAX_ARCHIVES = 150
MAX_SIZE = 40 << 20
MONTHS = {m: i + 1 for i, m in enumerate(
    "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split())}


def system_archives():
    found = []
    for top in ("/usr/share", "/usr/lib/python3"):
        for d, _, files in os.walk(top):
            for f in files:
                if f.lower().endswith((".zip", ".jar", ".whl")):
                    p = os.path.join(d, f)
                    if os.path.isfile(p) and 10 < os.path.getsize(p) <= MAX_SIZE:
                        found.append(p)
    return sorted(found)[:MAX_ARCHIVES]


def corpus_dir():
    """The shared corpus: ../shared/corpus beside the project, or where
    MORV_CORPUS says (a worktree has no ../shared)."""
    if os.environ.get("MORV_CORPUS"):
        return os.environ["MORV_CORPUS"]
    return os.path.join(morvenv.SHARED, "corpus") if morvenv.SHARED else ""


def corpus_files():
    corpus = corpus_dir()
    if not corpus or not os.path.isdir(corpus):
        return []
    out = []
    for d, _, files in os.walk(corpus):
        for f in files:
            p = os.path.join(d, f)
            if f not in ("MANIFEST.tsv", "README.txt") and os.path.isfile(p) \
                    and os.path.getsize(p) <= MAX_SIZE:
                out.append(p)
    return sorted(out)


def local_walk(data):
    """(raw name, CRC, DOS date) of each local header, walked from the start
    of the file as the reader walks it."""
    out, pos = [], 0
    while pos + 30 <= len(data) and data[pos:pos + 4] == b"PK\x03\x04":
        _, _, _, _, _, date, crc, csize, _, n, m = struct.unpack("<4sHHHHHIIIHH", data[pos:pos + 30])
        if pos + 30 + n > len(data):
            break
        out.append((data[pos + 30:pos + 30 + n], crc, date))
        pos += 30 + n + ((csize + m) & 0xFFFFFFFF)
    return out


def central_entries(path):
    try:
        with zipfile.ZipFile(path) as z:
            out = []
            for i in z.infolist():
                raw = i.filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
                y, mo, d = i.date_time[:3]
                out.append((raw, i.CRC, ((y - 1980) << 9) | (mo << 5) | d))
            return out
    except Exception:
        return None


def unzip_listing(path):
    """[(name text, CRC, MMDDYY or None)] from unzip -Zv, in central order."""
    text = subprocess.run(["unzip", "-Zv", path], capture_output=True,
                          stdin=subprocess.DEVNULL).stdout.decode("latin-1")
    out = []
    for block in text.split("Central directory entry #")[1:]:
        lines = block.split("\n")
        name = lines[3][2:] if len(lines) > 3 else ""
        crc = re.search(r"32-bit CRC value \(hex\):\s+([0-9a-fA-F]{8})", block)
        date = re.search(r"\(DOS date/time\):\s+(\d{4}) (\w{3}) (\d+)", block)
        mmddyy = None
        if date and date.group(2) in MONTHS:
            mmddyy = "%02d%02d%s" % (MONTHS[date.group(2)], int(date.group(3)), date.group(1)[-2:])
        out.append((name, int(crc.group(1), 16) if crc else None, mmddyy))
    return out


def expected_rows(walk):
    """The rows the listing keeps: name after the last "/" (12 characters
    in the catalogue), CRC-0 rows dropped, every member retained (a full
    member table is indexed and the listing goes on), nested archives
    (*.ZIP in any letter case) left out: their own members carry a
    decorated path."""
    rows = []
    for raw, crc, date in walk:
        if crc != 0:
            name = raw[raw.rfind(b"/") + 1:].decode("latin-1")
            if not name.upper().endswith(".ZIP"):
                rows.append((name[:12].rstrip(" "), "%08X" % crc))
    return rows


ERR = " - was NOT a .ZIP file or was damaged!"
# Info-ZIP statuses of damage: 2 format error, 3 severe error, 9 not a
# ZIP file, 51 end of file too early.
DAMAGED = {2, 3, 9, 51}


def manifest_verdicts():
    """{corpus-relative file: (unzip -tqq status, first header at 0)} for
    the archives tested without a password."""
    path = os.path.join(corpus_dir(), "MANIFEST.tsv")
    out = {}
    with open(path, encoding="utf-8") as f:
        head = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(head, line.rstrip("\n").split("\t")))
            if row.get("unzip_tqq_rc_with_password", "-") != "-":
                continue
            try:
                rc = int(row["unzip_tqq_rc"])
            except (KeyError, ValueError):
                continue
            walks = not row.get("lfh_walk_from_0", "").startswith("0 headers")
            out[row["file"]] = (rc, walks)
    return out


class RealArchives(ArchiveRun):
    def link_all(self, sources, ext):
        links = {}
        for i, src in enumerate(sources):
            name = "R%05d%s" % (i, ext)
            os.symlink(src, os.path.join(self.files, name))
            links[self.stored(name)] = src
        return links

    def check(self, links, recs):
        by_path = {}
        for r in recs:
            by_path.setdefault(r[3], []).append(r)
        compared = 0
        for stored, src in links.items():
            with open(src, "rb") as f:
                data = f.read()
            walk = local_walk(data)
            central = central_entries(src)
            if not walk or central is None or walk != central:
                continue
            listing = unzip_listing(src)
            if len(listing) != len(central):
                continue
            got = sorted((r[1], r[0]) for r in by_path.get(stored, []))
            want = sorted(expected_rows(walk))
            with self.subTest(src):
                self.assertEqual(got, want)
                # CRC and date as unzip reads them from the central directory.
                dates = {}
                for (raw, crc, _), (_, zcrc, mmddyy) in zip(walk, listing):
                    self.assertEqual(crc, zcrc)
                    if crc and mmddyy:
                        dates.setdefault("%08X" % crc, set()).add(mmddyy)
                for r in by_path.get(stored, []):
                    if r[0] in dates:
                        self.assertIn(r[2], dates[r[0]])
            compared += 1
        return compared

    def test_system_archives(self):
        sources = system_archives()
        if not sources:
            self.skipTest("no ZIP, JAR or wheel files on this machine")
        links = self.link_all(sources, ".ZIP")
        recs = self.build()
        self.assertGreater(self.check(links, recs), 0)

    def test_corpus(self):
        sources = corpus_files()
        if not sources:
            self.skipTest("shared corpus not present")
        links = self.link_all(sources, ".ZIP")
        self.link_all(sources, ".EXE")
        recs = self.build()
        self.assertGreater(self.check(links, recs), 0)
        # Again with the archive test: real encrypted and damaged archives
        # must neither prompt nor hang, and the verdict agrees with what
        # Info-ZIP said of each archive when the corpus was made.
        for f in os.listdir(self.install.catdir):
            os.remove(os.path.join(self.install.catdir, f))
        self.build(args=("T",))
        errors = {l[len("*** ERROR in "):-len(ERR)] for l in self.log()
                  if l.startswith("*** ERROR in ") and l.endswith(ERR)}
        verdicts = manifest_verdicts()
        judged = 0
        for stored, src in links.items():
            rel = os.path.relpath(src, corpus_dir())
            if rel not in verdicts or os.path.getsize(src) <= 10:
                continue  # files of 10 bytes or less are passed over
            rc, walks = verdicts[rel]
            with self.subTest(rel, unzip_status=rc):
                if rc in DAMAGED:
                    self.assertIn(stored, errors)
                    judged += 1
                elif rc == 0 and walks:
                    self.assertNotIn(stored, errors)
                    judged += 1
        self.assertGreater(judged, 0)


if __name__ == "__main__":
    unittest.main()

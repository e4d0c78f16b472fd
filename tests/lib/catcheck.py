"""Independent checker of a catalogue directory: "MORV.NDX" (B-tree index),
"MORV.DAT" (38-byte records) and "MORV.PTH" (archive paths).

It reads the three files as bytes and shares no code with the program: the
layouts are restated here from the file formats.

  MORV.NDX  header 16 bytes: next free position u32, root u32, free-list
            head u32, key length u16, order u16 (little-endian). Nodes of
            10 + 2*order*(key length + 8) bytes at 16 + k*node size: own
            position u32, leftmost child u32 (next free node in a free node),
            key count u16, then slots of key, value i32, right child u32.
  MORV.DAT  records of 38 bytes numbered from 1: CRC 8, name 12, member date
            6, run date 6, path position i32 (1-based), path length i16.
  MORV.PTH  the paths back to back.
  MORV.DB   (optional) the extended catalogue, an SQLite database: one row
            per record written with it (records: record_number, key, crc,
            live) and per host file (files: first_record, last_record,
            live). When it is there it must agree with the three files: a
            row's record exists and holds its CRC; a live row's key is in
            MORV.NDX naming that record; a key that names a record with a
            row names a live one under that very key; a live file's range
            is that of its live records. A record without a key is no
            problem (retired records keep their bytes and lose their key;
            records written before the database existed have no row).
            While the latest run is still "running" in it (a run killed
            before its end, which the next build run repairs), rows of
            records beyond MORV.DAT are allowed: the database commits its
            rows before the catalogue files commit the records, so a kill
            between the two leaves it ahead; the files of such rows, and
            the file the run had in hand ("pending"), are not checked
            either.

API:
  check(catdir) -> list of problem strings (empty when the files are sound)
  keys(catdir)  -> [(key bytes, value)] in key order
  records(catdir) -> [dict] with number, crc, name, member_date, run_date
                   (texts as stored, blank padding kept, latin-1), path_position,
                   path_length, path (latin-1) and path_bytes
CLI: python3 catcheck.py DIR   prints the problems, exits 1 when there are any.
"""
import bisect
import os
import sqlite3
import struct
import sys

RECORD_SIZE = 38
KEY_LENGTH = 12
ORDER = 20
MAX_SUFFIX = 1000
MAX_PROBLEMS = 200


def _find(catdir, name):
    """The file of that name in catdir, matched without regard to case."""
    exact = os.path.join(catdir, name)
    if os.path.exists(exact):
        return exact
    try:
        for entry in os.listdir(catdir):
            if entry.upper() == name.upper():
                return os.path.join(catdir, entry)
    except OSError:
        pass
    return None


def _read(catdir, name):
    path = _find(catdir, name)
    if path is None:
        return None
    with open(path, "rb") as f:
        return f.read()


class _Index:
    """The parsed index and what the walk found."""

    def __init__(self, data):
        self.data = data
        self.problems = []
        self.entries = []  # (key, value) in walk order
        if len(data) < 16:
            self.problems.append("MORV.NDX: %d bytes, no 16-byte header" % len(data))
            return
        (self.next_free, self.root, self.free_head, self.key_length,
         self.order) = struct.unpack_from("<IIIHH", data, 0)
        if self.key_length != KEY_LENGTH or self.order != ORDER:
            self.problems.append(
                "MORV.NDX: header key length %d, order %d (catalogue uses %d, %d)"
                % (self.key_length, self.order, KEY_LENGTH, ORDER))
        if self.key_length == 0 or self.order == 0:
            return
        self.slot_size = self.key_length + 8
        self.node_size = 10 + 2 * self.order * self.slot_size
        if self.next_free != len(data):
            self.problems.append("MORV.NDX: next free position %d, file length %d"
                                 % (self.next_free, len(data)))
        if (self.next_free - 16) % self.node_size != 0 or self.next_free < 16:
            self.problems.append("MORV.NDX: next free position %d is off the node grid"
                                 % self.next_free)
        self.node_count = max(0, (len(data) - 16) // self.node_size)
        self._walk()
        self._free_list()

    def on_grid(self, pos):
        return (pos >= 16 and (pos - 16) % self.node_size == 0
                and pos + self.node_size <= len(self.data))

    def problem(self, text):
        if len(self.problems) < MAX_PROBLEMS:
            self.problems.append("MORV.NDX: " + text)

    def node(self, pos):
        own, left, count = struct.unpack_from("<IIH", self.data, pos)
        return own, left, count

    def slot(self, pos, i):
        off = pos + 10 + i * self.slot_size
        key = self.data[off:off + self.key_length]
        value, right = struct.unpack_from("<iI", self.data, off + self.key_length)
        return key, value, right

    def _walk(self):
        self.seen = set()
        if self.root == 0:
            return
        if not self.on_grid(self.root):
            self.problem("root position %d is not a node position" % self.root)
            return
        leaf_depth = None
        last = None
        # Explicit stack: (position, depth, next child index); each node is
        # entered once, so a cycle cannot make the walk endless.
        stack = [(self.root, 1, None)]
        self.seen.add(self.root)
        while stack:
            pos, depth, i = stack.pop()
            own, left, count = self.node(pos)
            if i is None:
                if own != pos:
                    self.problem("node at %d names itself %d" % (pos, own))
                if count > 2 * self.order:
                    self.problem("node at %d holds %d keys (at most %d)"
                                 % (pos, count, 2 * self.order))
                    continue
                if pos == self.root:
                    if count == 0:
                        self.problem("root at %d holds no key" % pos)
                elif count < self.order:
                    self.problem("node at %d holds %d keys (at least %d)"
                                 % (pos, count, self.order))
                if left == 0:
                    if leaf_depth is None:
                        leaf_depth = depth
                    elif depth != leaf_depth:
                        self.problem("leaf at %d lies at depth %d, others at %d"
                                     % (pos, depth, leaf_depth))
                    for j in range(count):
                        key, value, right = self.slot(pos, j)
                        if right != 0:
                            self.problem("leaf at %d has a child in slot %d" % (pos, j))
                        if last is not None and not last < key:
                            self.problem("key %r at %d slot %d is not above %r"
                                         % (key, pos, j, last))
                        last = key
                        self.entries.append((key, value))
                    continue
                i = -1
            if i >= count:
                continue
            if i >= 0:
                key, value, right = self.slot(pos, i)
                if last is not None and not last < key:
                    self.problem("key %r at %d slot %d is not above %r" % (key, pos, i, last))
                last = key
                self.entries.append((key, value))
                child = right
            else:
                child = left
            stack.append((pos, depth, i + 1))
            if not self.on_grid(child):
                self.problem("node at %d: child %d is not a node position" % (pos, child))
                continue
            if child in self.seen:
                self.problem("node at %d: child %d is reached twice" % (pos, child))
                continue
            self.seen.add(child)
            stack.append((child, depth + 1, None))

    def _free_list(self):
        pos = self.free_head
        free = set()
        while pos != 0:
            if not self.on_grid(pos):
                self.problem("free list: %d is not a node position" % pos)
                break
            if pos in free:
                self.problem("free list: %d occurs twice" % pos)
                break
            if pos in self.seen:
                self.problem("free list: %d is also in the tree" % pos)
                break
            free.add(pos)
            own, left, _ = self.node(pos)
            if own != pos:
                self.problem("free node at %d names itself %d" % (pos, own))
            pos = left
        if not self.problems:
            lost = self.node_count - len(self.seen) - len(free)
            if lost:
                self.problem("%d nodes neither in the tree nor on the free list" % lost)


def _decode(number, raw, paths):
    crc, name, mdate, rdate = (raw[0:8], raw[8:20], raw[20:26], raw[26:32])
    position, length = struct.unpack_from("<ih", raw, 32)
    rec = {
        "number": number,
        "crc": crc.decode("latin-1"),
        "name": name.decode("latin-1"),
        "member_date": mdate.decode("latin-1"),
        "run_date": rdate.decode("latin-1"),
        "path_position": position,
        "path_length": length,
        "path_bytes": b"",
        "path": "",
    }
    if paths is not None and position >= 1 and length >= 0 and position - 1 + length <= len(paths):
        rec["path_bytes"] = paths[position - 1:position - 1 + length]
        rec["path"] = rec["path_bytes"].decode("latin-1")
    return rec


def records(catdir):
    """Every record of MORV.DAT, decoded, with its path from MORV.PTH."""
    dat = _read(catdir, "MORV.DAT") or b""
    paths = _read(catdir, "MORV.PTH")
    return [_decode(n + 1, dat[n * RECORD_SIZE:(n + 1) * RECORD_SIZE], paths)
            for n in range(len(dat) // RECORD_SIZE)]


def keys(catdir):
    """(key bytes, value) of every key in key order, as the walk found them."""
    data = _read(catdir, "MORV.NDX")
    if data is None:
        return []
    return _Index(data).entries


def check(catdir):
    """Problems found in the catalogue directory; an empty list when sound."""
    problems = []
    ndx = _read(catdir, "MORV.NDX")
    dat = _read(catdir, "MORV.DAT")
    pth = _read(catdir, "MORV.PTH")
    for name, data in (("MORV.NDX", ndx), ("MORV.DAT", dat), ("MORV.PTH", pth)):
        if data is None:
            problems.append("%s is missing" % name)
    if ndx is None:
        return problems
    index = _Index(ndx)
    problems += index.problems
    dat = dat or b""
    pth = pth if pth is not None else b""
    if len(dat) % RECORD_SIZE:
        problems.append("MORV.DAT: length %d is not a whole number of %d-byte records"
                        % (len(dat), RECORD_SIZE))
    count = len(dat) // RECORD_SIZE
    for n in range(count):
        raw = dat[n * RECORD_SIZE:(n + 1) * RECORD_SIZE]
        position, length = struct.unpack_from("<ih", raw, 32)
        if position < 1 or length < 0 or position - 1 + length > len(pth):
            problems.append("MORV.DAT record %d: path at %d, length %d lies outside "
                            "MORV.PTH (%d bytes)" % (n + 1, position, length, len(pth)))
        if len(problems) >= MAX_PROBLEMS:
            return problems
    named = {}
    for key, value in index.entries:
        if len(problems) >= MAX_PROBLEMS:
            break
        suffix = key[8:12]
        if len(key) == 12 and not (suffix.isdigit() and int(suffix) <= MAX_SUFFIX):
            problems.append("key %r: suffix is not 0000 to 1000" % key)
        if not 1 <= value <= count:
            problems.append("key %r: record %d does not exist (MORV.DAT holds %d)"
                            % (key, value, count))
            continue
        raw = dat[(value - 1) * RECORD_SIZE:value * RECORD_SIZE]
        if raw[0:8] != key[0:8]:
            problems.append("key %r: record %d holds CRC %r" % (key, value, raw[0:8]))
        if value in named:
            problems.append("keys %r and %r both name record %d" % (named[value], key, value))
        named[value] = key
    if len(problems) < MAX_PROBLEMS:
        problems += _database_problems(catdir, dat, index)
    return problems


# The CHECKs of MORV.DB's tables (version 5), as conditions on a row, with
# what names the row in a problem.
DATABASE_RULES = [
    ("runs", "rowid", "outcome IN ('running', 'finished', 'aborted', 'interrupted', 'failed')"),
    ("record_spans", "file_id || ':' || first_record", "first_record <= last_record"),
    ("files", "rowid", "size >= 0 AND kind IN ('zip', 'sfx', 'plain', 'arj', 'lzh', 'rar',"
              " 'rar5', '7z', 'arc', 'zoo', 'cab', 'gzip', 'tar') AND outcome IN ('pending',"
              " 'catalogued', 'damaged', 'test_failed', 'unreadable', 'skipped', 'incomplete')"
              " AND live IN (0, 1) AND (first_record IS NULL) = (last_record IS NULL)"
              " AND coalesce(first_record <= last_record, 1)"),
    ("records", "rowid", "record_number >= 1 AND (key IS NULL OR length(key) = 12)"
                " AND length(crc) = 8 AND live IN (0, 1)"),
]


def _database_problems(catdir, dat, index):
    """Where MORV.DB (when there is one) disagrees with the three files."""
    path = _find(catdir, "MORV.DB")
    if path is None:
        return []
    problems = []
    count = len(dat) // RECORD_SIZE
    try:
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        # The program leaves the tables' CHECKs to its own checks of what it
        # writes (and a read-only integrity check passes them over): every
        # row is held to them here.
        tables = {name for (name,) in db.execute("SELECT name FROM sqlite_master")}
        for table, row, rule in DATABASE_RULES:
            if table not in tables:
                continue
            for (named,) in db.execute("SELECT %s FROM %s WHERE NOT (%s)" % (row, table, rule)):
                problems.append("MORV.DB: %s row %s breaks CHECK (%s)" % (table, named, rule))
        problems += ["MORV.DB: %s row %s names no %s row" % (r[0], r[1], r[2])
                     for r in db.execute("PRAGMA foreign_key_check")]
        rows = db.execute("SELECT record_number, key, crc, live, file_id FROM records").fetchall()
        spans = None
        if "record_spans" in tables:
            spans = db.execute("SELECT file_id, first_record, last_record FROM record_spans"
                               " ORDER BY first_record").fetchall()
        latest = db.execute("SELECT outcome FROM runs ORDER BY id DESC LIMIT 1").fetchone()
        files = db.execute(
            "SELECT f.id, f.first_record, f.last_record, min(r.record_number),"
            " max(r.record_number), max(f.last_record), f.outcome FROM files f LEFT JOIN records r"
            " ON r.file_id = f.id AND r.live = 1 WHERE f.live = 1 GROUP BY f.id").fetchall()
        db.close()
    except sqlite3.Error as e:
        return ["MORV.DB: cannot be read: %s" % e]
    killed = latest is not None and latest[0] == "running"
    if killed:
        rows = [r for r in rows if r[0] <= count]
        files = [f for f in files if f[6] != "pending" and
                 (f[4] is None or f[4] <= count) and (f[5] is None or f[5] <= count)]
    keyed = {}
    for key, value in index.entries:
        keyed.setdefault(value, []).append(key)
    by_number = {}
    if spans is not None:
        problems += _span_problems(rows, spans)
    for number, key, crc, live, _ in rows:
        key = bytes(key) if key is not None else None
        by_number[number] = (key, live)
        if not 1 <= number <= count:
            problems.append("MORV.DB record %d: MORV.DAT holds %d records" % (number, count))
            continue
        stored = dat[(number - 1) * RECORD_SIZE:(number - 1) * RECORD_SIZE + 8]
        if stored != crc.encode("latin-1"):
            problems.append("MORV.DB record %d: CRC %s, MORV.DAT holds %r" % (number, crc, stored))
        if live and key is not None and key not in keyed.get(number, []):
            problems.append("MORV.DB record %d is live but MORV.NDX has no key %r for it"
                            % (number, key))
    for value, keys in keyed.items():
        if value not in by_number:
            continue
        key, live = by_number[value]
        for k in keys:
            if not live:
                problems.append("key %r names record %d, which MORV.DB holds as retired"
                                % (k, value))
            elif k != key:
                problems.append("key %r names record %d, which MORV.DB holds under key %r"
                                % (k, value, key))
    for file_id, first, last, low, high, _, _ in files:
        if (first, last) != (low, high):
            problems.append("MORV.DB file %d: range %s to %s, its live records %s to %s"
                            % (file_id, first, last, low, high))
    return problems[:MAX_PROBLEMS]


def _span_problems(rows, spans):
    """Spans that overlap, and records rows outside a span of their file."""
    problems = []
    for (_, _, last), (file_id, first, _) in zip(spans, spans[1:]):
        if first <= last:
            problems.append("MORV.DB span %d of file %d overlaps the one before" % (first, file_id))
    firsts = [first for _, first, _ in spans]
    for number, _, _, _, file_id in rows:
        i = bisect.bisect_right(firsts, number) - 1
        if i < 0 or spans[i][2] < number or spans[i][0] != file_id:
            problems.append("MORV.DB record %d: in no span of its file %d" % (number, file_id))
    return problems


def main(argv):
    if len(argv) != 2:
        print("usage: catcheck.py DIR", file=sys.stderr)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    if not problems:
        print("sound: %d keys, %d records" % (len(keys(argv[1])), len(records(argv[1]))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Writes a few seed inputs for a fuzz target into a corpus directory: small
archives with several members, a data descriptor, a long name, and for the
self-extracting scan the same behind a program stub; for the central
directory, the reader and the self-extracting scan (whose walks fall back
on the central directory) also deflated, streamed, zip64, damaged and
prefixed archives written by zipfile."""
import io
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "lib"))
import zipcraft  # noqa: E402
from zipcraft import Member  # noqa: E402

corpus, target = sys.argv[1], sys.argv[2]
seeds = {
    "three": zipcraft.archive([Member("A.TXT", b"a"), Member("DOCS/", b""),
                               Member("DOCS/B.TXT", b"bb")]),
    "descriptor": zipcraft.archive([Member("D.TXT", b"x" * 40, crc=0, flags=8,
                                           stated_size=0)]),
    "longname": zipcraft.archive([Member("d" * 300 + "/N.TXT", b"n")]),
    "wrap": Member("W", b"", stated_size=0xFFFFFFFF).local() + Member("X", b"x").local(),
}
for name, data in seeds.items():
    if target == "sfx":
        data = zipcraft.archive([Member("S.TXT", b"s")], prefix=b"MZ" * 700) + data
    with open(os.path.join(corpus, "seed-" + name), "wb") as f:
        f.write(data)


class _Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in, so it writes data descriptors."""
    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def _zipfile_archives():
    plain = io.BytesIO()
    with zipfile.ZipFile(plain, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("D.TXT", b"deflated " * 50)
        z.writestr("S.TXT", b"stored", compress_type=zipfile.ZIP_STORED)
    streamed = _Unseekable()
    with zipfile.ZipFile(streamed, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("STREAM.TXT", "w") as f:
            f.write(b"streamed " * 40)
    zip64 = io.BytesIO()
    with zipfile.ZipFile(zip64, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as z:
        with z.open("BIG.TXT", "w", force_zip64=True) as f:
            f.write(b"zip64 " * 30)
    many = _Unseekable()
    with zipfile.ZipFile(many, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(4):
            with z.open("DIR/S%d.TXT" % i, "w", force_zip64=i == 2) as f:
                f.write(b"streamed %d " % i * 20)
    # The second local header's signature damaged: the rest comes from the
    # central directory.
    damaged = bytearray(plain.getvalue())
    second = damaged.index(b"PK\x03\x04", 4)
    damaged[second:second + 4] = b"XXXX"
    return {"zipfile-plain": plain.getvalue(), "zipfile-streamed": bytes(streamed.data),
            "zipfile-zip64": zip64.getvalue(),
            "zipfile-stub": b"#!/bin/sh\nexit 0\n" + plain.getvalue(),
            "zipfile-streamed-many": bytes(many.data), "zipfile-damaged": bytes(damaged)}


if target in ("central", "reader", "sfx"):
    for name, data in _zipfile_archives().items():
        if target == "sfx":
            data = b"MZ" * 700 + data
        with open(os.path.join(corpus, "seed-" + name), "wb") as f:
            f.write(data)

"""Writes a few seed inputs for a fuzz target into a corpus directory: small
archives with several members, a data descriptor, a long name, and for the
self-extracting scan the same behind a program stub."""
import os
import sys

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

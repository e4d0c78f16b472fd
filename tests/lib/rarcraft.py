"""RAR archives of stored members as the format descriptions lay them out
(RAR 1.5 to 4: the technical note's blocks; RAR 5: the 5.0 archive format's
vint headers), header CRCs right, and multi-volume sets of them: a
member's data cut across volumes, each part's header marked continued
before/after, the last part's header holding the whole file's CRC-32 and
the others their part's (stored: packed data and content are one).

    volumes = rar_set(members, part_size, rar5=False, naming="old")
    # [(name, bytes)] for NAME.rar, NAME.r00, ... or NAME.part1.rar, ...
"""
import struct
import zlib

DOS_DATE_TIME = (0x2A43 << 16) | 0x20A3  # 2001-02-03 04:05:06
UNIX_TIME = 981173106


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


# RAR 1.5 to 4.

def _block4(kind, flags, rest):
    body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
    return struct.pack("<H", crc(body) & 0xFFFF) + body


def _file4(name, data, split_flags, header_crc, size):
    rest = struct.pack("<IIBIIBBHI", len(data), size, 2, header_crc, DOS_DATE_TIME,
                       29, 0x30, len(name), 0x20) + name
    return _block4(0x74, 0x8000 | split_flags, rest) + data


def rar4_volume(parts, volume=False, first=False, parts_naming=False, continues=False):
    """One RAR 1.5-4 archive of parts [(name bytes, data, split flags 1/2,
    header CRC, the whole file's size)]."""
    flags = (0x0001 if volume else 0) | (0x0100 if first else 0) | (0x0010 if parts_naming else 0)
    out = b"Rar!\x1a\x07\x00" + _block4(0x73, flags, b"\0" * 6)
    for name, data, split, header_crc, size in parts:
        out += _file4(name, data, split, header_crc, size)
    return out + _block4(0x7B, 0x4000 | (0x0001 if continues else 0), b"")


# RAR 5.

def _vint(v):
    out = bytearray()
    while True:
        b = v & 0x7F
        v >>= 7
        out.append(b | (0x80 if v else 0))
        if not v:
            return bytes(out)


def _block5(body):
    sized = _vint(len(body)) + body
    return struct.pack("<I", crc(sized)) + sized


def _file5(name, data, split_flags, header_crc, size):
    body = (_vint(2) + _vint(0x2 | split_flags) + _vint(len(data)) + _vint(0x2 | 0x4)
            + _vint(size) + _vint(0x81A4) + struct.pack("<II", UNIX_TIME, header_crc)
            + _vint(0) + _vint(1) + _vint(len(name)) + name)
    return _block5(body) + data


def rar5_volume(parts, number=None, continues=False):
    """One RAR 5 archive of parts [(name bytes, data, split flags 1/2,
    header CRC, the whole file's size)]; number: the volume's number in its set (None: no set;
    0: the first volume)."""
    flags = 0 if number is None else (1 if number == 0 else 3)
    main = _vint(1) + _vint(0) + _vint(flags) + (_vint(number) if number else b"")
    out = b"Rar!\x1a\x07\x01\x00" + _block5(main)
    for name, data, split, header_crc, size in parts:
        out += _file5(name, data, {0: 0, 1: 0x08, 2: 0x10, 3: 0x18}[split], header_crc, size)
    return out + _block5(_vint(5) + _vint(0) + _vint(1 if continues else 0))


def volume_names(stem, count, naming):
    if naming == "parts":
        width = len(str(count))
        return ["%s.part%0*d.rar" % (stem, width, i + 1) for i in range(count)]
    return ["%s.rar" % stem] + ["%s.r%02d" % (stem, i) for i in range(count - 1)]


def rar_set(stem, members, part_size, rar5=False, naming="old"):
    """The volumes of a set holding members [(name, data)] in order, each
    volume holding at most part_size bytes of data (a member starts in the
    volume where the one before it ended): [(file name, bytes)]."""
    volumes = [[]]
    room = part_size
    for name, data in members:
        whole = crc(data)
        at = 0
        while True:
            if room == 0:
                volumes.append([])
                room = part_size
            take = min(room, len(data) - at)
            piece = data[at:at + take]
            before = at > 0
            after = at + take < len(data)
            split = (1 if before else 0) | (2 if after else 0)
            volumes[-1].append((name.encode(), piece, split, crc(piece) if after else whole,
                                len(data)))
            at += take
            room -= take
            if not after:
                break
    names = volume_names(stem, len(volumes), naming)
    out = []
    for i, parts in enumerate(volumes):
        last = i == len(volumes) - 1
        if rar5:
            data = rar5_volume(parts, number=i, continues=not last)
        else:
            data = rar4_volume(parts, volume=True, first=i == 0, parts_naming=naming == "parts",
                               continues=not last)
        out.append((names[i], data))
    return out

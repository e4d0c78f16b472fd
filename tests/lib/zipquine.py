"""A ZIP quine: an archive whose one member, deflated, is the archive
itself, byte for byte (after the construction by Russ Cox, "Zip Files All
The Way Down"). The deflate stream is made of two kinds of op, each a
whole number of bytes: Lx, a stored block holding the next x bytes, and
Rx, fixed-Huffman blocks copying the last x bytes written. The ops are
arranged so that the stream writes the local header P, then itself, then
the central directory S; the CRC-32 that P and S hold (and so the stream
too) is then solved for as a fixed point over GF(2).

    quine(name) -> bytes   (name: 30 bytes, ending in ".ZIP")
"""
import struct
import zlib

# Fixed Huffman code of deflate: length symbols 257..285 with their base
# and extra bits, distance codes with theirs.
_LEN = [(3, 0), (4, 0), (5, 0), (6, 0), (7, 0), (8, 0), (9, 0), (10, 0), (11, 1), (13, 1),
        (15, 1), (17, 1), (19, 2), (23, 2), (27, 2), (31, 2), (35, 3), (43, 3), (51, 3),
        (59, 3), (67, 4), (83, 4), (99, 4), (115, 4), (131, 5), (163, 5), (195, 5),
        (227, 5), (258, 0)]
_DIST = [(1, 0), (2, 0), (3, 0), (4, 0), (5, 1), (7, 1), (9, 2), (13, 2), (17, 3), (25, 3),
         (33, 4), (49, 4), (65, 5), (97, 5), (129, 6), (193, 6), (257, 7), (385, 7)]


class _Bits:
    def __init__(self):
        self.bits = []

    def put(self, value, n):  # LSB first
        self.bits += [(value >> i) & 1 for i in range(n)]

    def huff(self, code, n):  # Huffman codes go MSB first
        self.bits += [(code >> (n - 1 - i)) & 1 for i in range(n)]

    def symbol(self, s):
        if s < 144:
            self.huff(0x30 + s, 8)
        elif s < 256:
            self.huff(0x190 + s - 144, 9)
        elif s < 280:
            self.huff(s - 256, 7)
        else:
            self.huff(0xC0 + s - 280, 8)

    def match(self, length, dist):
        i = max(k for k, (base, _) in enumerate(_LEN) if base <= length)
        if length == 258:
            i = 28
        base, extra = _LEN[i]
        self.symbol(257 + i)
        self.put(length - base, extra)
        j = max(k for k, (base, _) in enumerate(_DIST) if base <= dist)
        base, extra = _DIST[j]
        self.huff(j, 5)
        self.put(dist - base, extra)

    def bytes(self):
        assert len(self.bits) % 8 == 0
        return bytes(sum(b << i for i, b in enumerate(self.bits[k:k + 8]))
                     for k in range(0, len(self.bits), 8))


def _repeat(n, final, size):
    """Rn as exactly size bytes: one fixed block copying the last n bytes
    (in one or two matches), then empty fixed blocks; None when no such
    encoding fits."""
    splits = [[n]] + [[a, n - a] for a in range(3, n - 2)]
    for parts in splits:
        if any(p > 258 for p in parts):
            continue
        for empties in range(4):
            b = _Bits()
            b.put(1 if final and empties == 0 else 0, 1)
            b.put(1, 2)  # fixed Huffman
            for p in parts:
                b.match(p, n)
            b.symbol(256)
            for e in range(empties):
                b.put(1 if final and e == empties - 1 else 0, 1)
                b.put(1, 2)
                b.symbol(256)
            if len(b.bits) == size * 8:
                return b.bytes()
    return None


def _literal(n):
    return struct.pack("<BHH", 0, n, n ^ 0xFFFF)


def _stream(p_bytes, s_bytes, tail_rep):
    """The deflate stream that writes p_bytes, itself, s_bytes."""
    L5 = _literal(5)
    x = len(p_bytes) + 5
    r_x = _repeat(x, False, 5)
    r_20 = _repeat(20, False, 5)
    assert r_x and r_20, "no 5-byte encoding for the repeats"
    w_rep, j, filler = tail_rep
    t = len(s_bytes) + len(_FINAL[0])
    r_t = _FINAL[0]
    l_v = _literal(t)
    ops = [_literal(x), p_bytes, _literal(x), r_x,
           L5, r_x, L5, L5,
           _literal(20), r_x, L5, L5, _literal(20),
           r_20,
           _literal(20), r_20, _literal(20), r_20, _literal(20),
           r_20,
           _literal(20), filler, w_rep, _literal(0) * j, l_v,
           w_rep, _literal(0) * j,
           l_v, r_t, s_bytes,
           r_t]
    return b"".join(ops)


_FINAL = [None]


def _tail(s_len):
    """(Rw, j, filler) for the turn to the suffix, and the final R."""
    for size in range(3, 9):
        for j in range(3):
            w = size + 5 * j + 5
            rep = _repeat(w, False, size)
            if rep is not None and 20 - w >= 0:
                return rep, j, b"\0" * (20 - w)
    raise ValueError("no tail")


def _headers(name, crc, csize, usize, time, comment):
    p = struct.pack("<4sHHHHHIIIHH", b"PK\x03\x04", 20, 0, 8, time, 0x5821, crc, csize,
                    usize, len(name), 0) + name
    central = struct.pack("<4sHHHHHHIIIHHHHHII", b"PK\x01\x02", 20, 20, 0, 8, time,
                          0x5821, crc, csize, usize, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 1, 1, len(central), 0,
                      len(comment)) + comment
    return p, central, end


def quine(name=b"QUINE-QUINE-QUINE-QUINE-QU.ZIP"):
    assert len(name) == 30
    for time in range(1000):
        for comment_len in range(0, 60):
            comment = b"Q" * comment_len
            p, central, end = _headers(name, 0, 0, 0, time, comment)
            s_len = len(central) + len(end)
            final = None
            for size in range(3, 9):
                final = _repeat(s_len + size, True, size)
                if final:
                    break
            if final is None:
                continue
            _FINAL[0] = final
            tail = _tail(s_len)
            # Sizes do not depend on the CRC: build once to learn them.
            q_len = len(_stream(p, central + end, tail))
            total = len(p) + q_len + s_len
            central_at = len(p) + q_len

            def image(crc):
                p2, c2, e2 = _headers(name, crc, q_len, total, time, comment)
                e2 = e2[:16] + struct.pack("<I", q_len + len(p2)) + e2[20:]
                s2 = c2 + e2
                data = p2 + _stream(p2, s2, tail) + s2
                assert len(data) == total and data.find(b"PK\x01\x02", central_at) == central_at
                return data
            crc = _fixed_point(image)
            if crc is None:
                continue
            data = image(crc)
            inflated = zlib.decompressobj(-15).decompress(data[len(p):central_at])
            assert inflated == data and zlib.crc32(data) == crc
            return data
    raise ValueError("no quine found")


def _fixed_point(image):
    """c with crc32(image(c)) == c, or None."""
    base = zlib.crc32(image(0))
    cols = [zlib.crc32(image(1 << i)) ^ base for i in range(32)]
    # (M + I) c = base over GF(2): rows as bit masks over the 32 unknowns.
    rows = []
    for bit in range(32):
        mask = 0
        for i in range(32):
            if ((cols[i] >> bit) & 1) ^ (1 if i == bit else 0):
                mask |= 1 << i
        rows.append([mask, (base >> bit) & 1])
    pivots = []
    for col in range(32):
        pivot = next((r for r in rows if r not in pivots and (r[0] >> col) & 1), None)
        if pivot is None:
            return None
        pivots.append(pivot)
        for r in rows:
            if r is not pivot and (r[0] >> col) & 1:
                r[0] ^= pivot[0]
                r[1] ^= pivot[1]
    c = 0
    for col, r in enumerate(pivots):
        c |= r[1] << col
    return c if zlib.crc32(image(c)) == c else None

#!/usr/bin/env python3
"""Draws the application icon set into resources/icons/ (plain Python, no image
library): a rounded blue square with a white "T" and a note fold, as PNG files at
32, 128, 256 (128@2x) and 512 pixels, and a Windows .ico holding 16/32/48/256 PNGs.
Run again only when the logo changes; the files are committed."""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'resources', 'icons')


def coverage(x, y):
    """Colour (r, g, b, a) of the logo at (x, y) in the unit square."""
    # Rounded square, radius 0.2, inset 0.04.
    inset, r = 0.04, 0.2
    lo, hi = inset + r, 1 - inset - r
    dx = max(lo - x, 0, x - hi)
    dy = max(lo - y, 0, y - hi)
    if math.hypot(dx, dy) > r:
        return (0, 0, 0, 0)
    # Vertical gradient from a light to a deep blue.
    t = (y - inset) / (1 - 2 * inset)
    top, bottom = (0x3b, 0x82, 0xf6), (0x1e, 0x3a, 0x8a)
    base = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    # Folded top-right corner of a note.
    if x + (1 - y) > 1.62 and x > 0.62 and y < 0.38:
        return (0xdb, 0xea, 0xfe, 255)
    # White "T": bar and stem.
    bar = 0.22 <= x <= 0.66 and 0.26 <= y <= 0.38
    stem = 0.38 <= x <= 0.50 and 0.26 <= y <= 0.78
    if bar or stem:
        return (255, 255, 255, 255)
    # Two note lines to the right of the stem.
    for ly in (0.52, 0.66):
        if 0.58 <= x <= 0.78 and ly <= y <= ly + 0.06:
            return (0xbf, 0xdb, 0xfe, 255)
    return base + (255,)


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    a = c[3]
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if acc[3] > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [round(alpha)])
        rows.append(bytes(row))
    return png(size, b''.join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')


def ico(images):
    """An .ico whose entries are PNG images (size, bytes)."""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b''
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack('<BBBBHHII', dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    os.makedirs(OUT, exist_ok=True)
    cache = {}

    def get(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    files = {'32x32.png': 32, '128x128.png': 128, '128x128@2x.png': 256, 'icon.png': 512}
    for name, size in files.items():
        with open(os.path.join(OUT, name), 'wb') as f:
            f.write(get(size))
    with open(os.path.join(OUT, 'icon.ico'), 'wb') as f:
        f.write(ico([(s, get(s)) for s in (16, 32, 48, 256)]))
    print('icons written to', os.path.normpath(OUT), file=sys.stderr)


if __name__ == '__main__':
    main()

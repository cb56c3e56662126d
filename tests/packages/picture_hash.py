#!/usr/bin/env python3
"""Prints the 64-bit FNV-1a hash of a vesk-render PNG's pixels: the r, g, b
bytes of each pixel, row 0 first, the form the known answers are given in.

The pixels, not the file: the PNG's bytes depend on the zlib that wrote
them. Python's standard library alone, so that it runs on any machine the
packages are checked from.

usage: picture_hash.py FILE.png [PASSES]
With PASSES, checks the hash against the known answer after that many passes
of the exact mode, and exits 1 when it differs.
"""

import struct
import sys
import zlib

# The exact mode's display after N passes: 1 is the core's known answer (its
# tests pin it with the draw count), 2 was taken from a build that gives it.
KNOWN = {1: 0xaf628caad198dcbb, 2: 0x9884b3f6910d55ec}


def pixels(data):
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos, header, packed = 8, None, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            packed += body
        elif kind == b'IEND':
            break
    if header is None:
        raise ValueError('no IHDR')
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 2, 0):
        raise ValueError('not an 8-bit RGB PNG without interlacing')
    raw, stride, bpp = zlib.decompress(packed), 3 * width, 3
    out, prior = bytearray(), bytearray(stride)
    for y in range(height):
        base = y * (stride + 1)
        kind, line = raw[base], bytearray(raw[base + 1:base + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError('unknown filter %d in row %d' % (kind, y))
        out += line
        prior = line
    return width, height, bytes(out)


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


if __name__ == '__main__':
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in map(str, KNOWN)):
        sys.exit('usage: picture_hash.py FILE.png [%s]' % '|'.join(map(str, KNOWN)))
    try:
        with open(sys.argv[1], 'rb') as f:
            width, height, rgb = pixels(f.read())
    except (OSError, ValueError, zlib.error) as e:
        sys.exit('picture_hash.py: %s: %s' % (sys.argv[1], e))
    found = '%dx%d %016x' % (width, height, fnv1a64(rgb))
    print(found)
    if len(sys.argv) == 3:
        expected = '256x256 %016x' % KNOWN[int(sys.argv[2])]
        if found != expected:
            sys.exit('picture_hash.py: %s is not the picture of %s passes (%s expected)' % (sys.argv[1], sys.argv[2], expected))

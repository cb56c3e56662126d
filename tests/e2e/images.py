"""RGB pictures for the end-to-end tests: PPM in, PNG in and out through
ImageMagick, the dialog's square mapping, and comparisons that leave
artefacts behind.

A picture is (width, height, bytes) with three bytes per pixel, row 0 first.
"""

import os
import subprocess


class Picture:
    def __init__(self, width, height, data):
        assert len(data) == width * height * 3, (width, height, len(data))
        self.width, self.height, self.data = width, height, bytes(data)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def row(self, y, x0=0, x1=None):
        x1 = self.width if x1 is None else x1
        base = 3 * y * self.width
        return self.data[base + 3 * x0:base + 3 * x1]

    def crop(self, x, y, w, h):
        out = bytearray()
        for j in range(y, y + h):
            out += self.row(j, x, x + w)
        return Picture(w, h, out)


def read_ppm(raw):
    """A binary PPM (P6, maxval 255), as ImageMagick and wctl write it."""
    fields, pos = [], 0
    while len(fields) < 4:
        while raw[pos:pos + 1].isspace():
            pos += 1
        if raw[pos:pos + 1] == b'#':
            pos = raw.index(b'\n', pos)
            continue
        end = pos
        while not raw[end:end + 1].isspace():
            end += 1
        fields.append(raw[pos:end])
        pos = end
    if fields[0] != b'P6' or fields[3] != b'255':
        raise ValueError('not an 8-bit binary PPM')
    w, h = int(fields[1]), int(fields[2])
    pos += 1
    return Picture(w, h, raw[pos:pos + 3 * w * h])


def _convert(args, data=None):
    result = subprocess.run(['convert'] + args, input=data, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError('convert %s: %s' % (' '.join(args), result.stderr.decode(errors='replace').strip()))
    return result.stdout


def read_png(path):
    """Any PNG ImageMagick reads, as 8-bit RGB (what vesk-render writes)."""
    return read_ppm(_convert([path, '-alpha', 'off', '-depth', '8', 'ppm:-']))


def write_png(path, picture):
    header = b'P6\n%d %d\n255\n' % (picture.width, picture.height)
    _convert(['ppm:-', 'png24:' + path], header + picture.data)


def gradient():
    """The placeholder shown before the first pass: red 255, green = column, blue = row."""
    return Picture(256, 256, bytes(v for r in range(256) for c in range(256) for v in (255, c, r)))


def square_side(w, h):
    return max(0, min(h - 20, w - 130))


SQUARE_X, SQUARE_Y = 120, 10


def mapped(image, side):
    """The 256 x 256 image as the dialog draws it in a square of `side` pixels:
    nearest neighbour, image row from the screen row alone, column from the column."""
    columns = [3 * (i * 256 // side) for i in range(side)]
    out = bytearray()
    for j in range(side):
        src = image.row(j * 256 // side)
        for c in columns:
            out += src[c:c + 3]
    return Picture(side, side, out)


def first_difference(a, b):
    """(x, y, pixel of a, pixel of b) of the first differing pixel, or None."""
    assert (a.width, a.height) == (b.width, b.height)
    for y in range(a.height):
        ra, rb = a.row(y), b.row(y)
        if ra != rb:
            for x in range(a.width):
                if ra[3 * x:3 * x + 3] != rb[3 * x:3 * x + 3]:
                    return x, y, a.pixel(x, y), b.pixel(x, y)
    return None


def painted_over(shown, top, bottom):
    """Whether `shown` is `top` from row 0 down to some pixel, in drawing
    order, and `bottom` from there on (either part may be empty)."""
    rows = shown.height
    y = 0
    while y < rows and shown.row(y) == top.row(y):
        y += 1
    if y == rows:
        return True
    s, t, b = shown.row(y), top.row(y), bottom.row(y)
    x = 0
    while x < len(s) and s[x:x + 3] == t[x:x + 3]:
        x += 3
    if s[x:] != b[x:]:
        return False
    return all(shown.row(k) == bottom.row(k) for k in range(y + 1, rows))


def count_differences(a, b):
    return sum(1 for i in range(0, len(a.data), 3) if a.data[i:i + 3] != b.data[i:i + 3])


def difference_picture(a, b):
    """Black where the two agree, the absolute difference boosted to full
    brightness where they do not, so that a single wrong pixel shows."""
    out = bytearray()
    for i in range(0, len(a.data), 3):
        pa, pb = a.data[i:i + 3], b.data[i:i + 3]
        out += b'\0\0\0' if pa == pb else bytes(255 if x != y else 0 for x, y in zip(pa, pb))
    return Picture(a.width, a.height, out)


def save_comparison(directory, name, shown, expected):
    """Writes shown, expected and difference PNGs; returns their common stem."""
    os.makedirs(directory, exist_ok=True)
    stem = os.path.join(directory, name)
    write_png(stem + '-shown.png', shown)
    write_png(stem + '-expected.png', expected)
    if (shown.width, shown.height) == (expected.width, expected.height):
        write_png(stem + '-difference.png', difference_picture(shown, expected))
    return stem


def ink_box(picture, background, x0=0, y0=0, x1=None, y1=None):
    """Bounding box (x, y, w, h) of the pixels that differ from `background`
    inside the given area, or None when there are none."""
    x1 = picture.width if x1 is None else x1
    y1 = picture.height if y1 is None else y1
    bg = bytes(background)
    xs, ys = [], []
    for y in range(y0, y1):
        line = picture.row(y, x0, x1)
        hits = [x0 + k // 3 for k in range(0, len(line), 3) if line[k:k + 3] != bg]
        if hits:
            ys.append(y)
            xs += (hits[0], hits[-1])
    if not ys:
        return None
    return min(xs), ys[0], max(xs) - min(xs) + 1, ys[-1] - ys[0] + 1

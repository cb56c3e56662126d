#!/usr/bin/env python3
"""Draws Vesk's icon: the box of the scene seen from the camera, with its red
and blue side walls, the light under the ceiling, the tall block with the
mirror sphere on top and the glass sphere on the floor.

Writes an .ico of two images, 32 x 32 and 16 x 16, in the 16 standard VGA
colours (4 bits per pixel). The large one is drawn from shapes; the small one
is a pixel plan of its own, since the shapes lose the spheres at that size.

Usage: ui/make_icon.py [output]   (default: vesk.ico beside this script)
"""
import os
import struct
import sys

# The 16 colours of the standard palette, in index order (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, GREY, SILVER, RED, YELLOW, BLUE, NAVY, CYAN, TEAL, WHITE = 0, 1, 8, 7, 9, 11, 12, 4, 14, 6, 15


def draw(size):
    """Returns rows (top first) of palette indices for an image of the shapes."""
    n = size
    img = [[BLACK] * n for _ in range(n)]
    # The box in one-point perspective: the outer square is the opening,
    # the inner one the back wall.
    o0, o1 = 0, n - 1
    i0, i1 = round(n * 0.28), round(n * 0.72) - 1
    for y in range(n):
        for x in range(n):
            if i0 <= x <= i1 and i0 <= y <= i1:
                c = SILVER                      # back wall
            else:
                # Which trapezoid: compare the distances to the four sides.
                left, right, top, bottom = x - o0, o1 - x, y - o0, o1 - y
                m = min(left, right, top, bottom)
                if m == left:
                    c = RED
                elif m == right:
                    c = BLUE
                elif m == top:
                    c = GREY                    # ceiling
                else:
                    c = SILVER                  # floor
            img[y][x] = c
    # The edges of the box.
    for k in range(n):
        img[0][k] = img[n - 1][k] = img[k][0] = img[k][n - 1] = BLACK
    # The light: a bright panel just under the ceiling.
    lw = max(2, round(n * 0.25))
    lx = (n - lw) // 2
    ly = max(1, round(n * 0.06))
    for x in range(lx, lx + lw):
        img[ly][x] = WHITE
        if n >= 32:
            img[ly + 1][x] = YELLOW
    # The tall block, left of centre, standing on the floor.
    bx0, bx1 = round(n * 0.22), round(n * 0.44)
    by0, by1 = round(n * 0.47), round(n * 0.84)
    for y in range(by0, by1 + 1):
        for x in range(bx0, bx1 + 1):
            img[y][x] = GREY if x > (bx0 + bx1) // 2 + (1 if n >= 32 else 0) else WHITE
    # Spheres: the mirror one on the block, the glass one on the floor.
    def disc(cx, cy, r, body, rim, light):
        for y in range(n):
            for x in range(n):
                d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
                if d <= r:
                    img[y][x] = rim if d > r - 1 else body
        hx, hy = int(cx - r * 0.4), int(cy - r * 0.4)
        img[hy][hx] = light
    disc(n * 0.33, n * 0.47 - n * 0.11, n * 0.11, GREY, BLACK, WHITE)
    disc(n * 0.67, n * 0.80, n * 0.14, CYAN, TEAL, WHITE)
    return img


# The 16 x 16 picture, one letter a pixel.
SMALL_PLAN = """
KKKKKKKKKKKKKKKK
KRGGGGWWWWGGGGBK
KRRGGGGYYGGGGBBK
KRRSSSSSSSSSSBBK
KRRSSSKKSSSSSBBK
KRRSSKWGKSSSSBBK
KRRSSKGGKSSSSBBK
KRRSSWKKGSSSSBBK
KRRSSWWGGSSSSBBK
KRRSSWWGGSSSSBBK
KRRSSWWGGSTTSBBK
KRRSSWWGGTWCTBBK
KRRSSWWGGTCCTBBK
KRSSSWWGGSTTSSBK
KRSSSSSSSSSSSSBK
KKKKKKKKKKKKKKKK
"""
LETTERS = {'K': BLACK, 'R': RED, 'B': BLUE, 'G': GREY, 'S': SILVER, 'W': WHITE,
           'Y': YELLOW, 'C': CYAN, 'T': TEAL}


def plan(text):
    return [[LETTERS[c] for c in line] for line in text.split()]


def image_bytes(img):
    n = len(img)
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor_stride = (n * 4 + 31) // 32 * 4
    and_stride = (n + 31) // 32 * 4
    xor = b''
    for row in reversed(img):  # bottom-up
        packed = bytes((row[x] << 4) | row[x + 1] for x in range(0, n, 2))
        xor += packed.ljust(xor_stride, b'\0')
    mask = b'\0' * (and_stride * n)  # every pixel opaque
    return header + palette + xor + mask


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'vesk.ico')
    images = [image_bytes(draw(32)), image_bytes(plan(SMALL_PLAN))]
    data = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in zip((32, 16), images):
        data += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    with open(out, 'wb') as f:
        f.write(data + b''.join(images))


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Draw the Kestrow emblem and write the application icons and page logos.

The emblem is a broad, shallow teal-green V with a fan of five short rays
rising above its point, on a transparent background. Everything is drawn from
a handful of round-capped strokes, so one description serves every size; the
edges are anti-aliased by supersampling the pixels that a stroke edge crosses.

Python 3 standard library only. The output is deterministic: running the
script again rewrites byte-identical files.

    python3 tools/draw_icons.py [repository root]
"""

import math
import struct
import sys
import zlib
from pathlib import Path

# Geometry on a unit square, y growing downwards.
POINT = (0.5, 0.82)           # the point of the V
ARM_ENDS = ((0.07, 0.57), (0.93, 0.57))
V_WIDTH = 0.13
RAY_ANGLES = (-40.0, -20.0, 0.0, 20.0, 40.0)   # degrees from straight up
RAY_FROM = 0.40               # distance from the point where a ray starts
RAY_TO = (0.58, 0.62, 0.66, 0.62, 0.58)        # ... and where it ends
RAY_WIDTH = 0.08

# Colours: the V shades from light teal at its arms to deep teal at its point;
# the rays are one shade lighter than the arms so that they read as light.
V_TOP = (20, 184, 166)
V_BOTTOM = (15, 118, 110)
RAY_COLOUR = (45, 212, 191)

SUBSAMPLES = 4                # per axis, for pixels on a stroke edge


def _segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def _strokes(size):
    """Round-capped strokes in pixel units as (a, b, half width, kind)."""
    s = float(size)
    # Below about 2 px a stroke turns to mush; small icons get bolder lines.
    v_half = max(V_WIDTH * s, 3.0) / 2
    ray_half = max(RAY_WIDTH * s, 2.0) / 2
    px, py = POINT[0] * s, POINT[1] * s
    strokes = [((px, py), (x * s, y * s), v_half, "v") for x, y in ARM_ENDS]
    for angle, reach in zip(RAY_ANGLES, RAY_TO):
        a = math.radians(angle)
        ux, uy = math.sin(a), -math.cos(a)
        start = (px + ux * RAY_FROM * s, py + uy * RAY_FROM * s)
        end = (px + ux * reach * s, py + uy * reach * s)
        strokes.append((start, end, ray_half, "ray"))
    return strokes


def _colour(kind, y, size):
    if kind == "ray":
        return RAY_COLOUR
    top, bottom = ARM_ENDS[0][1] * size, POINT[1] * size
    t = max(0.0, min(1.0, (y - top) / (bottom - top)))
    return tuple(round(a + (b - a) * t) for a, b in zip(V_TOP, V_BOTTOM))


def _hit(strokes, x, y):
    """The kind of the stroke covering (x, y), or None."""
    for (ax, ay), (bx, by), half, kind in strokes:
        if _segment_distance(x, y, ax, ay, bx, by) <= half:
            return kind
    return None


def render(size):
    """RGBA bytes (straight alpha), row by row, of the emblem at size x size."""
    strokes = _strokes(size)
    offsets = [(i + 0.5) / SUBSAMPLES for i in range(SUBSAMPLES)]
    n = SUBSAMPLES * SUBSAMPLES
    out = bytearray()
    for row in range(size):
        for col in range(size):
            cx, cy = col + 0.5, row + 0.5
            # Signed distance to the nearest stroke edge decides whether the
            # pixel is plainly inside, plainly outside, or needs sampling.
            edge = min(
                _segment_distance(cx, cy, ax, ay, bx, by) - half
                for (ax, ay), (bx, by), half, _ in strokes
            )
            if edge > 0.75:
                out += b"\0\0\0\0"
                continue
            if edge < -0.75:
                kind = _hit(strokes, cx, cy)
                out += bytes(_colour(kind, cy, size)) + b"\xff"
                continue
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    x, y = col + ox, row + oy
                    kind = _hit(strokes, x, y)
                    if kind is None:
                        continue
                    cr, cg, cb = _colour(kind, y, size)
                    r, g, b, a = r + cr, g + cg, b + cb, a + 1
            if a == 0:
                out += b"\0\0\0\0"
            else:
                out += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(out)


def png(size):
    """An 8-bit RGBA PNG of the emblem at size x size."""
    pixels = render(size)
    stride = size * 4
    raw = b"".join(b"\0" + pixels[y * stride:(y + 1) * stride] for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon holding PNG images, given as {size: png bytes}."""
    sizes = sorted(images)
    offset = 6 + 16 * len(sizes)
    directory, data = b"", b""
    for size in sizes:
        image = images[size]
        # A width or height of 0 in the directory means 256.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                                 len(image), offset + len(data))
        data += image
    return struct.pack("<HHH", 0, 1, len(sizes)) + directory + data


ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}


def icns(images):
    """A macOS icon holding PNG images, given as {size: png bytes}."""
    body = b"".join(ICNS_TYPES[size] + struct.pack(">I", 8 + len(images[size])) + images[size]
                    for size in sorted(images))
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    images = {size: png(size) for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    outputs = {
        "icons/32x32.png": images[32],
        "icons/128x128.png": images[128],
        "icons/128x128@2x.png": images[256],
        "icons/icon.ico": ico({s: images[s] for s in (16, 24, 32, 48, 64, 128, 256)}),
        "icons/icon.icns": icns({s: images[s] for s in ICNS_TYPES}),
        "page/assets/logo.png": images[64],
        "page/assets/logo@2x.png": images[128],
    }
    for name, data in outputs.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()

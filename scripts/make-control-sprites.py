#!/usr/bin/env python3
"""Writes the playback controls' sprites (RGBA PNG) into content/resources/Textures/.

Drawn here from geometry, so the output is the same on every run:
  ControlsRing   256x256 white ring (outer radius 120, inner 100), the progress ring's base
  ControlsPlay   64x64 white triangle pointing right, the icon while paused
  ControlsPause  64x64 two white bars, the icon while playing
  ControlsSeekBack     64x64 a bar and a triangle pointing left, the seek-back button (previous split)
  ControlsSeekForward  64x64 its mirror image, the seek-forward button (next split)
  ControlsSpinner      96x96 a ring open over its first 60 degrees clockwise from the top, fading from
                       its head at the top back to a faint tail: the video-loading spinner, turned
                       clockwise while the video prepares
Edges are antialiased by 4x4 supersampling.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "resources", "Textures")


def png(width, height, coverage):
    """PNG bytes of a white image whose alpha at (x, y) (y down) is coverage(x, y) in 0..1."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    hits += coverage(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
            raw.extend((255, 255, 255, int(round(255 * hits / 16))))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def ring(x, y):
    r = math.hypot(x - 128, y - 128)
    return 1 if 100 <= r <= 120 else 0


def play(x, y):
    # Triangle (20,14) (20,50) (50,32).
    if x < 20:
        return 0
    half = (50 - x) * 18 / 30
    return 1 if x <= 50 and abs(y - 32) <= half else 0


def pause(x, y):
    return 1 if 14 <= y <= 50 and (18 <= x <= 28 or 36 <= x <= 46) else 0


def seek_forward(x, y):
    # Triangle (16,16) (16,48) (44,32) and a bar at x 44..50.
    if 44 <= x <= 50 and 16 <= y <= 48:
        return 1
    if x < 16:
        return 0
    half = (44 - x) * 16 / 28
    return 1 if x <= 44 and abs(y - 32) <= half else 0


def seek_back(x, y):
    return seek_forward(64 - x, y)


def spinner(x, y):
    dx, dy = x - 48, 48 - y
    r = math.hypot(dx, dy)
    if not 32 <= r <= 42:
        return 0
    angle = math.degrees(math.atan2(dx, dy)) % 360  # clockwise from the top
    if angle < 60:
        return 0
    # The head (at 360, the top) is solid; the tail at 60 degrees is faint.
    return 0.12 + 0.88 * (angle - 60) / 300


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, size, shape in (("ControlsRing", 256, ring), ("ControlsPlay", 64, play), ("ControlsPause", 64, pause),
                              ("ControlsSeekBack", 64, seek_back), ("ControlsSeekForward", 64, seek_forward),
                              ("ControlsSpinner", 96, spinner)):
        with open(os.path.join(OUT, name + ".png"), "wb") as f:
            f.write(png(size, size, shape))


if __name__ == "__main__":
    main()

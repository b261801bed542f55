#!/usr/bin/env python3
"""Writes the viewer's short audio cue clips (16-bit PCM WAV) into content/audio/.

The clips are synthesised, so the output is the same on every run:
  Chime   a bell-like 880 Hz tone with a soft overtone, mono, 0.40 s
  Click   a 4 ms decaying burst, mono, 0.03 s
  Pop     a quick downward pitch sweep, mono, 0.12 s
  Whoosh  filtered noise panned left to right, stereo, 0.50 s
"""
import math
import os
import random
import struct
import wave

RATE = 22050
OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content", "audio")


def to_pcm(value):
    return max(-32768, min(32767, int(round(value * 32767.0))))


def write(name, channels, frames):
    path = os.path.normpath(os.path.join(OUT, name + ".wav"))
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(RATE)
        data = bytearray()
        for frame in frames:
            for sample in frame:
                data += struct.pack("<h", to_pcm(sample))
        out.writeframes(bytes(data))
    print(path)


def chime():
    n = int(RATE * 0.40)
    for i in range(n):
        t = i / RATE
        env = math.exp(-t * 9.0) * min(1.0, t / 0.004)
        yield (0.5 * env * (math.sin(2 * math.pi * 880 * t) + 0.3 * math.sin(2 * math.pi * 2640 * t)),)


def click():
    rng = random.Random(7)
    n = int(RATE * 0.03)
    for i in range(n):
        t = i / RATE
        yield (0.6 * math.exp(-t / 0.004) * (rng.random() * 2 - 1),)


def pop():
    n = int(RATE * 0.12)
    phase = 0.0
    for i in range(n):
        t = i / RATE
        hz = 900 * math.exp(-t * 25) + 120
        phase += 2 * math.pi * hz / RATE
        yield (0.6 * math.exp(-t * 30) * math.sin(phase),)


def whoosh():
    rng = random.Random(11)
    n = int(RATE * 0.50)
    low = 0.0
    for i in range(n):
        t = i / n
        low += 0.08 * ((rng.random() * 2 - 1) - low)
        env = math.sin(math.pi * t) ** 2
        value = 2.0 * env * low
        yield (value * (1 - t), value * t)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write("Chime", 1, chime())
    write("Click", 1, click())
    write("Pop", 1, pop())
    write("Whoosh", 2, whoosh())

#!/usr/bin/env python3
"""Writes the quiz's two feedback sounds, assets/sounds/true1.wav and wrong.wav.

true1: a bright rising chime of three bell-like notes (a "well done").
wrong: two soft, low, falling notes (a friendly "try again", not a buzzer).

Both are 16-bit mono at 44.1 kHz, under half a second, start and end at silence,
and share one loudness: scaled to the same RMS, with peaks at or below -6 dBFS,
so neither is louder than the other nor clips.
"""

import math
import struct
import sys
import wave
from pathlib import Path

RATE = 44100
PEAK = 10 ** (-6 / 20)      # -6 dBFS
TARGET_RMS = 10 ** (-18 / 20)


def note(freq, start, length, partials, decay, total, glide=0.0):
    """Samples of one note placed at `start` seconds in a buffer `total` seconds long."""
    out = [0.0] * int(total * RATE)
    first = int(start * RATE)
    phase = 0.0
    for i in range(int(length * RATE)):
        t = i / RATE
        if first + i >= len(out):
            break
        f = freq * (1 + glide * t / length)
        phase += 2 * math.pi * f / RATE
        attack = min(1.0, t / 0.006)
        release = min(1.0, (length - t) / 0.03)
        env = attack * release * math.exp(-t * decay)
        out[first + i] = env * sum(a * math.sin(k * phase) for k, a in partials)
    return out


def mix(*parts):
    return [sum(s) for s in zip(*parts)]


def level(samples):
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    gain = TARGET_RMS / rms
    peak = max(abs(s) for s in samples) * gain
    if peak > PEAK:
        gain *= PEAK / peak
    return [s * gain for s in samples]


def write(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", round(s * 32767)) for s in samples))


def true1():
    total = 0.42
    bell = [(1, 1.0), (2, 0.28), (3, 0.08)]
    return mix(note(783.99, 0.00, 0.20, bell, 9, total),    # G5
               note(987.77, 0.07, 0.22, bell, 9, total),    # B5
               note(1174.66, 0.14, 0.28, bell, 7, total))   # D6


def wrong():
    total = 0.44
    soft = [(1, 1.0), (2, 0.12), (3, 0.05)]
    return mix(note(392.00, 0.00, 0.19, soft, 6, total, glide=-0.03),   # G4
               note(311.13, 0.20, 0.24, soft, 6, total, glide=-0.05))   # E flat 4


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "assets" / "sounds"
    out.mkdir(parents=True, exist_ok=True)
    write(out / "true1.wav", level(true1()))
    write(out / "wrong.wav", level(wrong()))


if __name__ == "__main__":
    main()

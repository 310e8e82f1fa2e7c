#!/usr/bin/env python3
"""Compares two PCM WAV files sample by sample: compare-wav.py A.wav B.wav TOLERANCE.
Fails when their formats or lengths differ or any sample differs by more than the tolerance
(full scale 1.0)."""
import sys
import wave


def samples(path):
    with wave.open(path, "rb") as w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        data = w.readframes(w.getnframes())
    scale = float(1 << (8 * width - 1))
    values = [int.from_bytes(data[i:i + width], "little", signed=True) / scale
              for i in range(0, len(data), width)]
    return (channels, rate, width), values


def main():
    a_path, b_path, tolerance = sys.argv[1], sys.argv[2], float(sys.argv[3])
    a_format, a = samples(a_path)
    b_format, b = samples(b_path)
    if a_format != b_format or len(a) != len(b):
        print(f"formats differ: {a_format} x {len(a)} against {b_format} x {len(b)}")
        return 1
    worst = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
    peak = max((abs(x) for x in a), default=0.0)
    print(f"{len(a)} samples, peak {peak:.3f}, largest difference {worst:.3g} (tolerance {tolerance:g})")
    return 0 if worst <= tolerance and peak > 0.0 else 1


if __name__ == "__main__":
    sys.exit(main())

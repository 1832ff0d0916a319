#!/usr/bin/env python3
"""Inputs for the host checks and the bit-for-bit comparison of a host's render with lilv's.

  hostcheck.py inputs DIR                 writes DIR/halvory-in.wav (audio, position) and
                                          DIR/cabinet-in.wav (audio), 32-bit float, 48 kHz
  hostcheck.py take IN CHANNEL TAKE START
                                          overwrites the take file TAKE (mono, 32-bit float)
                                          with channel CHANNEL of IN from its frame START on,
                                          silence around it, TAKE's length kept
  hostcheck.py compare REF OUT --label TEXT [--skip SECONDS] [--offset N | --find-offset MAX]
                                          [--frames N]

compare reads both files as 32-bit float and requires the same bits, frame by frame and channel
by channel, from --skip on. OUT's frame k+offset is REF's frame k; --find-offset looks for the
offset in 0..MAX at which OUT's first non-silent span lines up with REF's exactly.
"""

import argparse
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from wav_chunks import read_wav_chunks  # noqa: E402

RATE = 48000


def read_float_wav(path):
    """Frames x channels of float32 from a WAV (plain or extensible) of 32-bit float samples."""
    tag, channels, rate, bits, samples = read_wav_chunks(path)
    if tag != 3 or bits != 32:
        sys.exit(f"{path}: samples are not 32-bit float (format {tag}, {bits} bits)")
    if rate != RATE:
        sys.exit(f"{path}: {rate} Hz, not {RATE}")
    usable = len(samples) // (4 * channels) * 4 * channels
    return np.frombuffer(samples[:usable], dtype="<f4").reshape(-1, channels)


def write_float_wav(path, frames):
    frames = np.ascontiguousarray(frames, dtype="<f4")
    channels = frames.shape[1]
    payload = frames.tobytes()
    header = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(payload)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, channels, RATE, RATE * 4 * channels,
                                    4 * channels, 32)
    header += b"data" + struct.pack("<I", len(payload))
    with open(path, "wb") as f:
        f.write(header + payload)


def inputs(directory):
    """A second and a half of a chord with a noise burst in it, and a rotor speeding up."""
    t = np.arange(int(1.5 * RATE)) / RATE
    chord = sum(np.sin(2 * np.pi * f * t) + 0.3 * np.sin(4 * np.pi * f * t)
                for f in (146.83, 185.00, 220.00, 293.66))
    noise = np.random.default_rng(13).uniform(-1.0, 1.0, t.size)
    burst = ((t >= 0.6) & (t < 0.7)) * noise
    audio = 0.15 * chord * np.minimum(1.0, t / 0.01) + 0.4 * burst
    # 10 units a turn: from 0.8 turns a second up to about 7, and past many wraps of 10.
    position = 10.0 * (0.8 * t + 2.0 * t * t)
    write_float_wav(f"{directory}/halvory-in.wav", np.stack([audio, position], axis=1))
    write_float_wav(f"{directory}/cabinet-in.wav", audio[:, None])


def take(source, channel, path, start):
    length = read_float_wav(path).shape[0]
    signal = read_float_wav(source)[:, channel]
    frames = np.zeros(length, np.float32)
    n = max(0, min(signal.size, length - start))
    if n < signal.size:
        sys.exit(f"{path}: {length} frames, too short for {signal.size} frames from {start} on")
    frames[start:start + n] = signal[:n]
    write_float_wav(path, frames[:, None])


def nonsilent(path, label):
    out = read_float_wav(path)
    peak = float(np.max(np.abs(out))) if out.size else 0.0
    if not np.all(np.isfinite(out)) or peak == 0.0:
        print(f"FAIL {label}: {out.shape[0]} frames of {out.shape[1]} channels, peak {peak}")
        return 1
    first = first_audible(out)
    print(f"ok   {label}: {out.shape[0]} frames of {out.shape[1]} channels, not silent (peak "
          f"{peak:.3f}, first sound at frame {first})")
    return 0


def describe(value):
    bits = struct.unpack("<I", struct.pack("<f", value))[0]
    return f"{float(value)!r} (0x{bits:08x})"


def first_audible(frames):
    loud = np.nonzero(np.any(frames != 0.0, axis=1))[0]
    return int(loud[0]) if loud.size else None


def find_offset(ref, out, largest):
    """The offset at which OUT lines up with REF bit for bit over REF's first 4096 frames."""
    start = first_audible(ref)
    if start is None:
        return None
    probe = ref[start:start + 4096].view(np.uint32)
    for offset in range(largest + 1):
        span = out[start + offset:start + offset + probe.shape[0]]
        if span.shape == probe.shape and np.array_equal(span.view(np.uint32), probe):
            return offset
    return None


def compare(args):
    ref = read_float_wav(args.ref)
    out = read_float_wav(args.out)
    label = args.label
    if ref.shape[1] != out.shape[1]:
        print(f"FAIL {label}: {out.shape[1]} channels, lilv rendered {ref.shape[1]}")
        return 1
    offset = args.offset
    if args.find_offset is not None:
        offset = find_offset(ref, out, args.find_offset)
        if offset is None:
            first = first_audible(out)
            print(f"FAIL {label}: no offset in 0..{args.find_offset} frames lines the output "
                  f"up with the lilv render (its first non-zero frame is {first}, lilv's "
                  f"{first_audible(ref)})")
            return 1
    skip = int(round(args.skip * RATE))
    end = ref.shape[0] if args.frames is None else min(ref.shape[0], skip + args.frames)
    if out.shape[0] < end + offset:
        print(f"FAIL {label}: {out.shape[0]} frames, the comparison needs {end + offset}")
        return 1
    a = ref[skip:end].view(np.uint32)
    b = out[skip + offset:end + offset].view(np.uint32)
    what = (f"{label}: frames {skip}..{end - 1} of the lilv render against the host's "
            f"{skip + offset}..{end + offset - 1} (offset {offset}), {ref.shape[1]} channels, "
            f"bit for bit")
    differ = np.nonzero(a != b)
    if differ[0].size == 0:
        peak = float(np.max(np.abs(ref[skip:end])))
        if peak == 0.0:
            print(f"FAIL {what}: both silent")
            return 1
        print(f"ok   {what}: identical (peak {peak:.3f})")
        return 0
    frame, channel = int(differ[0][0]), int(differ[1][0])
    print(f"FAIL {what}: {np.unique(differ[0]).size} frames differ; the first is lilv frame "
          f"{skip + frame}, channel {channel}: lilv {describe(ref[skip + frame, channel])}, "
          f"host {describe(out[skip + offset + frame, channel])} (the host's output peaks at "
          f"{float(np.max(np.abs(out))):.3f} and starts at frame {first_audible(out)})")
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    make = sub.add_parser("inputs")
    make.add_argument("directory")
    replace = sub.add_parser("take")
    replace.add_argument("source")
    replace.add_argument("channel", type=int)
    replace.add_argument("take")
    replace.add_argument("start", type=int)
    loud = sub.add_parser("nonsilent")
    loud.add_argument("out")
    loud.add_argument("--label", required=True)
    check = sub.add_parser("compare")
    check.add_argument("ref")
    check.add_argument("out")
    check.add_argument("--label", required=True)
    check.add_argument("--skip", type=float, default=0.0, help="seconds left out at the start")
    check.add_argument("--frames", type=int, help="frames compared (default: all of REF)")
    where = check.add_mutually_exclusive_group()
    where.add_argument("--offset", type=int, default=0)
    where.add_argument("--find-offset", type=int, metavar="MAX")
    args = parser.parse_args()
    if args.command == "inputs":
        inputs(args.directory)
        return 0
    if args.command == "take":
        take(args.source, args.channel, args.take, args.start)
        return 0
    if args.command == "nonsilent":
        return nonsilent(args.out, args.label)
    return compare(args)


if __name__ == "__main__":
    sys.exit(main())

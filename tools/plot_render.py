#!/usr/bin/env python3
"""Draws what the rotor did to a rendered file: the level envelope of each microphone and,
given the dry input, its pitch deviation in cents over time. With --crossover (a render of
Halvory Cabinet) the two rotors are drawn apart: the horn from the band above the crossover,
the drum from the band below it.

    plot_render.py RENDERED.wav [--dry INPUT.wav] [--crossover HZ] -o PICTURE.png

The pitch is measured, not modelled: each microphone's delay behind the dry signal is found by
cross-correlation window by window, and a delay that changes by d' samples per sample shifts
the pitch by 1200 * log2(1 - d') cents.
"""

import argparse
import sys

import numpy as np

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt  # noqa: E402
from wav_chunks import read_wav_chunks  # noqa: E402


def read_wav(path):
    """Returns (rate, samples[frames, channels]) for PCM 16/24/32-bit or float WAV."""
    tag, channels, rate, bits, frames = read_wav_chunks(path)
    if tag == 3 and bits == 32:
        samples = np.frombuffer(frames, dtype="<f4")
    elif tag == 3 and bits == 64:
        samples = np.frombuffer(frames, dtype="<f8")
    elif tag == 1 and bits == 16:
        samples = np.frombuffer(frames, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 32:
        samples = np.frombuffer(frames, dtype="<i4") / 2147483648.0
    elif tag == 1 and bits == 24:
        raw = np.frombuffer(frames[: len(frames) // 3 * 3], dtype=np.uint8).reshape(-1, 3)
        ints = raw[:, 0].astype(np.int32) | (raw[:, 1].astype(np.int32) << 8) | (raw[:, 2].astype(np.int32) << 16)
        samples = np.where(ints & 0x800000, ints - 0x1000000, ints) / 8388608.0
    else:
        sys.exit(f"{path}: unsupported WAV encoding (format {tag}, {bits} bits)")
    usable = len(samples) // channels * channels
    return rate, np.asarray(samples[:usable], dtype=np.float64).reshape(-1, channels)


def envelope_db(signal, rate, window_s=0.05, hop_s=0.005):
    window, hop = int(rate * window_s), int(rate * hop_s)
    starts = np.arange(0, max(len(signal) - window, 1), hop)
    rms = np.array([np.sqrt(np.mean(signal[s:s + window] ** 2)) for s in starts])
    return (starts + window / 2) / rate, 20 * np.log10(np.maximum(rms, 1e-6))


def delay_track(wet, dry, rate, window=1024, hop=256):
    """Delay of `wet` behind `dry` in samples, window by window, with sub-sample peaks."""
    max_lag = int(np.ceil(rate * 0.0025))  # well past the longest delay the plugin reads
    # A periodic signal correlates as well one period away; between windows the delay moves by
    # a few samples at most, so each search stays near the last delay found.
    follow = max(4, int(np.ceil(rate * 0.00025)))
    centres, delays = [], []
    loudest = max(np.max(np.abs(wet)), 1e-9)
    last = None
    for start in range(max_lag, len(wet) - window, hop):
        segment = wet[start:start + window]
        if np.max(np.abs(segment)) < 0.1 * loudest:  # fades and silence give no clear delay
            last = None
            continue
        candidates = np.lib.stride_tricks.sliding_window_view(dry[start - max_lag:start + window], window)[::-1]
        scores = candidates @ segment  # row k: dry delayed by k samples
        if last is not None:
            near = np.full_like(scores, -np.inf)
            low, high = max(0, int(last) - follow), min(len(scores), int(last) + follow + 1)
            near[low:high] = scores[low:high]
            scores_to_search = near
        else:
            scores_to_search = scores
        k = int(np.argmax(scores_to_search))
        last = k
        if 0 < k < max_lag:
            a, b, c = scores[k - 1], scores[k], scores[k + 1]
            denominator = a - 2 * b + c
            k = k + (0.5 * (a - c) / denominator if denominator != 0 else 0.0)
        centres.append((start + window / 2) / rate)
        delays.append(k)
    return np.array(centres), np.array(delays), hop


def pitch_cents(delays, hop, smooth=5):
    if len(delays) < smooth + 2:
        return np.zeros_like(delays)
    kernel = np.ones(smooth) / smooth
    smoothed = np.convolve(np.pad(delays, smooth // 2, mode="edge"), kernel, mode="valid")
    slope = np.gradient(smoothed) / hop  # samples of delay per sample of time
    return 1200 * np.log2(np.clip(1 - slope, 1e-3, None))


def band(signal, rate, low_hz, high_hz):
    """The part of `signal` between two frequencies, by masking its spectrum."""
    spectrum = np.fft.rfft(signal)
    frequencies = np.fft.rfftfreq(len(signal), 1.0 / rate)
    spectrum[(frequencies < low_hz) | (frequencies >= high_hz)] = 0
    return np.fft.irfft(spectrum, len(signal))


def draw(axes, wet, dry, rate, title):
    """Level (first row) and, with the dry input, pitch (second row) of both microphones."""
    colours = {"A (left)": "tab:blue", "B (right)": "tab:orange"}
    for channel, (label, colour) in enumerate(colours.items()):
        times, level = envelope_db(wet[:, channel], rate)
        axes[0].plot(times, level, color=colour, label=f"microphone {label}", linewidth=1)
        if dry is not None:
            centres, delays, hop = delay_track(wet[:, channel], dry, rate)
            axes[1].plot(centres, pitch_cents(delays, hop), color=colour, linewidth=1)
    axes[0].set_ylabel("level (dB)")
    axes[0].legend(loc="lower right")
    axes[0].set_title(title)
    if dry is not None:
        axes[1].set_ylabel("pitch deviation (cents)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("rendered")
    parser.add_argument("--dry", help="the input the file was rendered from (for the pitch)")
    parser.add_argument("--crossover", type=float,
                        help="a render of Halvory Cabinet with this crossover (Hz): horn and drum apart")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()

    rate, wet = read_wav(args.rendered)
    if wet.shape[1] < 2:
        sys.exit(f"{args.rendered}: expected two channels (microphone A and B)")
    dry = None
    if args.dry:
        dry_rate, dry = read_wav(args.dry)
        dry = dry.mean(axis=1)[: len(wet)]
        if dry_rate != rate:
            sys.exit("the dry input and the rendered file have different rates")

    if args.crossover:
        # Each rotor in its own band; an octave's gap around the crossover keeps the other
        # rotor's share out of the measurement.
        parts = [("horn", args.crossover * 1.25, rate),
                 ("drum", 20.0, args.crossover / 1.25)]
    else:
        parts = [(None, 0.0, rate)]
    per_part = 2 if dry is not None else 1
    rows = per_part * len(parts)
    figure, axes = plt.subplots(rows, 1, figsize=(10, 3.0 * rows), sharex=True, squeeze=False)
    for number, (name, low, high) in enumerate(parts):
        if name is None:
            part_wet, part_dry = wet, dry
            title = "Halvory: what the rotor does to each microphone"
        else:
            part_wet = np.stack([band(wet[:, c], rate, low, high) for c in range(2)], axis=1)
            part_dry = band(dry, rate, low, high) if dry is not None else None
            title = (f"Halvory Cabinet, the {name} ({'above' if name == 'horn' else 'below'} "
                     f"{args.crossover:g} Hz): what it does to each microphone")
        draw([row[0] for row in axes[number * per_part:(number + 1) * per_part]], part_wet,
             part_dry, rate, title)
    axes[-1][0].set_xlabel("time (s)")
    for row in axes:
        row[0].grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    what = "the horn and the drum" if args.crossover else "both microphones"
    print(f"{args.output}: the level and pitch of {what} over time")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws what the rotor did to a rendered file: the level envelope of each microphone and,
given the dry input, its pitch deviation in cents over time. With --crossover (a render of
Halvory Cabinet) the two rotors are drawn apart: the horn from the band above the crossover,
the drum from the band below it.

    plot_render.py RENDERED.wav [--dry INPUT.wav] [--crossover HZ] -o PICTURE.png

The pitch is measured, not modelled: each microphone's delay behind the dry signal is found by
cross-correlation window by window, and a delay that changes by d' samples per sample shifts
the pitch by 1200 * log2(1 - d') cents.

With --clicks it draws the cabinet's own picture instead, from three renders of its horn alone
(balance 1, crosstalk 0):

    plot_render.py --clicks RENDERED.wav CLICKS.wav --stopped ON_AXIS.wav OFF_AXIS.wav IMPULSE.wav
                   [--doppler SHARE] [--slow HZ] [--fast HZ] [--switch-at SECONDS] -o PICTURE.png

- above, the pitch at microphone A of a train of clicks (halvory-demo-input --clicks) as the
  horn goes from slow to fast: each click reaches the microphone along the horn's direct path
  when that path's length says, and the change in that delay from click to click is the
  Doppler shift. The reflections arrive later and the leakage earlier, outside the window in
  which the direct path can arrive, so they do not move the reading;
- below, the impulse response of the stopped horn (brake on from the start), with the
  microphones on its axis (micAngle 0) and a quarter turn off it (micAngle 180), each path's
  arrival marked where the cabinet's geometry puts it, and the peak found there.
Both are measured from the renders and checked against the numbers the geometry gives.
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
    """What of `signal` lies between two frequencies, with its other bins zeroed."""
    bins = np.fft.rfft(signal)
    frequencies = np.fft.rfftfreq(len(signal), 1.0 / rate)
    bins[(frequencies < low_hz) | (frequencies >= high_hz)] = 0
    return np.fft.irfft(bins, len(signal))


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


# Halvory Cabinet's horn as dsp/cabinet/rotor/rotor_paths.hpp and dsp/cabinet/cabinet_engine.cpp
# build it, seen from above with the rotor's axis at the origin and the front, where the
# microphones stand, along +x.
SPEED_OF_SOUND = 343.0    # m/s (kSpeedOfSound, dsp/core/units.hpp)
LEAD_FRAMES = 2           # the leakage plays this late (RotorPaths::kLeadFrames)
HORN_RADIUS = 0.25        # m, the mouth's circle (kHornGeometry)
HORN_THROAT = 0.3         # m, from the driver on the axis to the mouth (kHornGeometry)
BACK_PANEL = 0.3          # m behind the axis (RotorPaths::kBackPanelMetres)
REAR_WALL = 0.6           # m behind the axis (RotorPaths::kRearWallMetres)
MIC_DISTANCE = 0.5        # m from the mouth's closest pass: the micDistance control's default
# The stopped horn faces the front (position 0), midway between the microphones.


def latency_frames(rate):
    """What the cabinet reports and halvory-render takes off: the throat and the lead."""
    return LEAD_FRAMES + int(np.ceil(HORN_THROAT * rate / SPEED_OF_SOUND))


def arrivals_frames(mic_angle_degrees, doppler, rate):
    """When an impulse reaches the microphones through the stopped horn along each path, in
    frames after it enters the cabinet: the rotor paths' delays, lengths over the speed of sound
    counted from the leakage, the Doppler share scaling how far each length strays from its length
    with the source on the axis. The horn faces midway between the microphones, so both hear the
    same."""
    per_metre = rate / SPEED_OF_SOUND
    half = np.radians(mic_angle_degrees) / 2
    axis = HORN_RADIUS + MIC_DISTANCE
    mic = np.array([axis * np.cos(half), axis * np.sin(half)])  # microphone B
    source = np.array([HORN_RADIUS, 0.0])
    times = {"leakage": float(LEAD_FRAMES)}
    # The reflections are images of the mouth mirrored in the panel and the wall.
    for name, behind in (("direct", None), ("back panel", BACK_PANEL), ("rear wall", REAR_WALL)):
        if behind is None:
            where, centre = source, np.zeros(2)
        else:
            where = np.array([-2 * behind - source[0], source[1]])
            centre = np.array([-2 * behind, 0.0])
        length = np.hypot(*(mic - where))
        at_rest = np.hypot(*(mic - centre))  # the path's length with the source on the axis
        metres = HORN_THROAT + (at_rest - axis) + doppler * (length - at_rest)
        times[name] = LEAD_FRAMES + metres * per_metre
    return times


def doppler_cents(turns_per_second, doppler):
    """The widest pitch swing of any of the horn's paths, up and down: each path's length
    changes at most as fast as the mouth moves, 2 pi r f, when the microphone lies on the
    tangent to the mouth's circle."""
    share = doppler * 2 * np.pi * HORN_RADIUS * turns_per_second / SPEED_OF_SOUND
    return 1200 * np.log2(1 + share), 1200 * np.log2(1 - share)


def click_frames(dry):
    return np.flatnonzero(np.abs(dry) > 0.5 * np.max(np.abs(dry)))


def direct_window(doppler, rate):
    """The frames after a click within which the direct path can arrive, whatever the angle, and
    the few after that its wavelet takes to peak."""
    per_metre = rate / SPEED_OF_SOUND
    first = LEAD_FRAMES + (HORN_THROAT - doppler * HORN_RADIUS) * per_metre
    last = LEAD_FRAMES + (HORN_THROAT + doppler * HORN_RADIUS) * per_metre
    return int(np.floor(first)), int(np.ceil(last)) + 8


def leading_peak(response, low, high):
    """The largest sample in [low, high), to a fraction of a frame by a parabola."""
    k = low + int(np.argmax(response[low:high]))
    a, b, c = response[k - 1], response[k], response[k + 1]
    bend = a - 2 * b + c
    return k + (float(np.clip(0.5 * (a - c) / bend, -1, 1)) if bend < 0 else 0.0)


def click_pitch(wet, dry, rate, doppler):
    """Each click's arrival along the direct path at one microphone, and the pitch that the
    change of that delay gives, in cents, at the click's time."""
    clicks = click_frames(dry)
    latency = latency_frames(rate)
    low, high = direct_window(doppler, rate)
    spacing = int(np.median(np.diff(clicks)))
    # Clicks whose whole response is in the render.
    clicks = clicks[(clicks - latency + high + 2 < len(wet)) & (clicks - latency - 1 >= 0)]
    delays = []
    for click in clicks:
        response = wet[click - latency:click - latency + high + 2]
        delay = leading_peak(response, low, high)
        if len(delays) >= 2:
            # The direct path is the loudest in the window. Should a later path stray into it
            # and outdo it, the peak leaves the line of the last two clicks by more than the
            # delay's bend between clicks at the fast speed (under 10 frames): then the peak
            # nearest that line is the direct path's.
            guess = 2 * delays[-1] - delays[-2]
            if abs(delay - guess) > 12:
                near_low, near_high = max(low, int(guess) - 12), min(high, int(guess) + 13)
                if near_high - near_low >= 3:
                    delay = leading_peak(response, near_low, near_high)
        delays.append(delay)
    delays = np.array(delays)
    # The delay's change per frame of input, by the five-point central difference, which is off
    # by 0.1 % at the fast speed's 15 clicks a turn. A click sent at input frame c arrives at
    # n = c + d(n), so d'(c) = d'(n) / (1 - d'(n)) and the pitch 1 - d'(n) is 1 / (1 + d'(c)).
    slope = np.full(len(delays), np.nan)
    slope[2:-2] = (delays[:-4] - 8 * delays[1:-3] + 8 * delays[3:-1] - delays[4:]) / (12 * spacing)
    return clicks / rate, delays, -1200 * np.log2(1 + slope)


def impulse_response(wet, dry, rate):
    """The render from where the impulse entered the cabinet on, in plugin time: the latency
    halvory-render took off put back."""
    start = int(click_frames(dry)[0]) - latency_frames(rate)
    return wet[start:]


def level_db(response, reference):
    """The response's size in dB, each frame the largest of it and the two before: the holes at
    the wavelets' zero crossings filled in, no frame raised before its path arrives."""
    size = np.abs(response)
    held = np.maximum(size, np.maximum(np.concatenate(([0.0], size[:-1])),
                                       np.concatenate(([0.0, 0.0], size[:-2]))))
    return 20 * np.log10(np.maximum(held / reference, 1e-6))


def check_arrivals(response, arrivals):
    """The leading peak after each path's arrival: within the few frames the horn's voicing takes
    to build it, and before the next path arrives."""
    found, ok = {}, True
    order = sorted(arrivals.items(), key=lambda item: item[1])
    for number, (name, at) in enumerate(order):
        upto = order[number + 1][1] if number + 1 < len(order) else at + 12
        low, high = int(np.ceil(at)), int(np.floor(min(at + 7, upto)))
        peak = leading_peak(response, low, high)
        found[name] = peak
        ok = ok and 0 <= peak - at <= 5 and high - low >= 2
    return found, ok


def cabinet_picture(argv):
    parser = argparse.ArgumentParser(
        prog="plot_render.py --clicks",
        description="Draws the cabinet's horn: its pitch slow to fast, and its stopped impulse "
                    "response on and off its axis.")
    parser.add_argument("--clicks", nargs=2, metavar=("RENDERED", "DRY"), required=True)
    parser.add_argument("--stopped", nargs=3, metavar=("ON_AXIS", "OFF_AXIS", "DRY"), required=True)
    parser.add_argument("--doppler", type=float, default=1.0, help="the hornDoppler the renders used")
    parser.add_argument("--slow", type=float, default=0.8, help="hornSlow, turns per second")
    parser.add_argument("--fast", type=float, default=6.7, help="hornFast, turns per second")
    parser.add_argument("--switch-at", type=float, help="when the render switched to fast, seconds")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)

    rate, wet = read_wav(args.clicks[0])
    dry_rate, dry = read_wav(args.clicks[1])
    if dry_rate != rate:
        sys.exit("the clicks and their render have different rates")
    times, delays, cents = click_pitch(wet[:, 0], dry[:, 0], rate, args.doppler)

    figure, (top, *stopped_axes) = plt.subplots(3, 1, figsize=(10, 9.5), height_ratios=[1.25, 1, 1])
    figure.subplots_adjust(hspace=0.55)
    stopped_axes[1].sharex(stopped_axes[0])
    top.plot(times, cents, color="tab:blue", linewidth=0.9, label="measured at microphone A")
    bounds = {"slow": doppler_cents(args.slow, args.doppler),
              "fast": doppler_cents(args.fast, args.doppler)}
    switch = args.switch_at if args.switch_at is not None else times[-1] / 2
    measured = {}
    # The steady stretches: the slow turns before the switch, and the last second and a half,
    # when the horn is within 3 % of its fast speed.
    stretches = (("slow", (0.3, switch - 0.05)), ("fast", (times[-1] - 1.5, times[-1])))
    for name, (start, end) in stretches:
        inside = (times >= start) & (times <= end) & np.isfinite(cents)
        measured[name] = (float(np.max(cents[inside])), float(np.min(cents[inside])))
        up, down = bounds[name]
        for level in (up, down):
            top.hlines(level, start, end, colors="black", linestyles="--", linewidth=0.9)
        speed = args.slow if name == "slow" else args.fast
        top.annotate(f"{name}, {speed:g} turns/s: geometry {up:+.1f} / {down:+.1f}\n"
                     f"measured {measured[name][0]:+.1f} / {measured[name][1]:+.1f} cents",
                     xy=((start + end) / 2 if name == "slow" else end, up), xytext=(0, 6),
                     textcoords="offset points", ha="center" if name == "slow" else "right",
                     va="bottom", fontsize=8.5,
                     bbox=dict(boxstyle="round,pad=0.2", facecolor="white", edgecolor="none",
                               alpha=0.85))
    # Below a Doppler share of 1 the geometry's swing is scaled down by it.
    share = "" if args.doppler == 1 else f" at hornDoppler {args.doppler:g}"
    top.plot([], [], color="black", linestyle="--", linewidth=0.9,
             label=f"the widest swing the geometry gives{share}")
    top.legend(loc="lower left", fontsize=8.5, framealpha=0.9)
    top.axvline(switch, color="grey", linestyle=":", linewidth=1)
    top.annotate("switched to fast", xy=(switch, bounds["fast"][1]), xytext=(4, 2),
                 textcoords="offset points", fontsize=8.5, color="dimgrey")
    span = max(abs(bounds["fast"][0]), abs(bounds["fast"][1]))
    top.set_ylim(-1.45 * span, 1.75 * span)
    top.set_xlim(0, times[-1])
    top.set_xlabel("time (s)")
    top.set_ylabel("pitch (cents)")
    top.set_title("Halvory Cabinet's horn, slow then fast: the pitch of its direct path at "
                  "microphone A", fontsize=11)
    top.grid(alpha=0.3)

    print(f"pitch at microphone A (hornDoppler {args.doppler:g}):")
    for name in ("slow", "fast"):
        up, down = bounds[name]
        print(f"  {name}: measured {measured[name][0]:+.1f} / {measured[name][1]:+.1f} cents, "
              f"geometry {up:+.1f} / {down:+.1f}")

    stopped_rate, stopped_dry = read_wav(args.stopped[2])
    reference = None
    all_ok = True
    colours = {"leakage": "tab:purple", "direct": "tab:red", "back panel": "tab:green",
               "rear wall": "tab:orange"}
    late = []  # ms from each arrival to its peak
    angles = ((args.stopped[0], 0, "on the horn's axis (micAngle 0)"),
              (args.stopped[1], 180, "90\N{DEGREE SIGN} off it (micAngle 180)"))
    for row, (path, angle, label) in enumerate(angles):
        rate_here, render = read_wav(path)
        if rate_here != stopped_rate:
            sys.exit(f"{path}: at another rate than the impulse")
        response = impulse_response(render[:, 1], stopped_dry[:, 0], rate_here)
        milliseconds = 1000 * np.arange(len(response)) / rate_here
        if reference is None:
            reference = np.max(np.abs(response))
        arrivals = arrivals_frames(angle, args.doppler, rate_here)
        peaks, ok = check_arrivals(response, arrivals)
        all_ok = all_ok and ok
        ax = stopped_axes[row]
        level = level_db(response, reference)
        ax.plot(milliseconds, level, color="black", linewidth=0.9)
        print(f"stopped horn, microphones {label}:")
        for name, at in arrivals.items():
            at_ms = 1000 * at / rate_here
            peak_ms = 1000 * peaks[name] / rate_here
            ax.axvline(at_ms, color=colours[name], linewidth=1.2, linestyle="--")
            peak_level = np.interp(peak_ms, milliseconds, level)
            ax.plot([peak_ms], [peak_level], marker="v", color=colours[name], markersize=6)
            # Above the loudest level; on the axis the direct path follows the leakage by
            # 0.15 ms, so their labels stand at two heights.
            ax.annotate(f"{name} {at_ms:.2f} ms", xy=(at_ms, 15 if name != "leakage" else 7),
                        xytext=(3, 0), textcoords="offset points", color=colours[name],
                        fontsize=8.5, va="center")
            print(f"  {name:10s} arrives {at:6.1f} frames ({at_ms:.3f} ms), peak at "
                  f"{peaks[name]:6.1f} ({peak_ms:.3f} ms), {peaks[name] - at:+.1f} frames")
        late += [1000 * (peaks[name] - at) / rate_here for name, at in arrivals.items()]
        ax.set_ylim(-60, 19)
        ax.set_yticks(np.arange(-60, 1, 20))
        ax.set_xlim(0, 1000 * max(max(arrivals_frames(a, args.doppler, rate_here).values())
                                  for a in (0, 180)) / rate_here + 1.1)
        ax.set_ylabel("level (dB)")
        ax.set_title(f"The stopped horn's impulse response, microphones {label}", fontsize=11)
        ax.grid(alpha=0.3)
    stopped_axes[-1].set_xlabel(f"time after the impulse enters the cabinet (ms)\n"
                                f"dashed: each path's arrival by the geometry{share};  "
                                f"\N{BLACK DOWN-POINTING TRIANGLE}: its peak in the render, "
                                f"{min(late):.2f} to {max(late):.2f} ms later\n"
                                f"0 dB: the direct path's loudest on the horn's axis")
    figure.savefig(args.output, dpi=100, bbox_inches="tight")
    print(f"{args.output}: the horn's pitch slow to fast, and its stopped impulse response")
    if not all_ok:
        sys.exit("the impulse response's peaks do not line up with the paths' arrivals")


def main():
    if "--clicks" in sys.argv[1:]:
        cabinet_picture(sys.argv[1:])
        return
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

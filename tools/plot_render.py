#!/usr/bin/env python3
"""Draws what the rotor did to a rendered file: the level envelope of each microphone and,
given the dry input, its pitch deviation in cents over time. With --crossover (a render of
Halvory Cabinet) the two rotors are drawn apart: the horn from the band above the crossover,
the drum from the band below it.

    plot_render.py RENDERED.wav [--dry INPUT.wav] [--crossover HZ] -o PICTURE.png

The pitch is measured, not modelled: each microphone's delay behind the dry signal is found by
cross-correlation window by window, and a delay that changes by d' samples per sample shifts
the pitch by 1200 * log2(1 - d') cents.

With --tones it draws the cabinet as a player hears it, from one render at the controls'
defaults of halvory-demo-input's two tones (--tones), one in the drum's band and one in the
horn's, switched from slow to fast and back:

    plot_render.py --tones RENDERED.wav TONES.wav --controls LIST.txt --switch-at FAST SLOW
                   -o PICTURE.png

LIST.txt is what `halvory-render --cabinet --list` printed. For each rotor, from its own tone at
both microphones: its level and its pitch over time, and a close-up of each at slow and at fast;
above them how fast each rotor turns, read from how its tone repeats turn by turn. It prints the
figures: each rotor's pitch swing and level swing at each microphone, slow and fast, the pitch
swing its direct path gives by the geometry, its speeds (which must be the controls') and how
long it takes to get most of the way to a new speed.
"""

import argparse
import re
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


# Halvory Cabinet's rotors as dsp/cabinet/cabinet_engine.cpp builds them (kHornGeometry,
# kDrumGeometry): the radius of the circle on which each one's sound leaves it.
SPEED_OF_SOUND = 343.0  # m/s (kSpeedOfSound, dsp/core/units.hpp)
ROTOR_RADIUS = {"horn": 0.25, "drum": 0.1}  # m
ROTORS = ("horn", "drum")

BASEBAND_RATE = 1000  # Hz: the rate at which a tone's level and pitch are read
READING_S = 0.02  # each reading weighs 20 ms, about what the ear takes to hear a pitch
# The share of a speed's way to the other at which a rotor counts as there: the last tenth of an
# exponential glide is a slow creep that no player waits for.
ARRIVED = 0.9


def read_controls(path):
    """The controls' defaults from what `halvory-render --cabinet --list` printed: on each line,
    the symbol and then minimum, maximum and default, the first three plain numbers."""
    values = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            numbers = [w for w in words[1:] if re.fullmatch(r"-?[0-9.]+(e[-+]?[0-9]+)?", w)]
            if len(words) > 1 and len(numbers) >= 3:
                values[words[0]] = float(numbers[2])
    wanted = ["crossover", "micDistance"] + [
        rotor + what for rotor in ROTORS
        for what in ("Slow", "Fast", "SpinUp", "SpinDown", "Doppler")]
    missing = [name for name in wanted if name not in values]
    if missing:
        sys.exit(f"{path}: no default for {', '.join(missing)}; "
                 "is it what halvory-render --cabinet --list prints?")
    return values


def tone_frequencies(dry, rate):
    """The two loudest tones of the input, in hertz, lower first."""
    spectrum = np.abs(np.fft.rfft(dry))
    frequencies = np.fft.rfftfreq(len(dry), 1.0 / rate)
    first = int(np.argmax(spectrum))
    spectrum[np.abs(frequencies - frequencies[first]) < 50] = 0  # its own skirt
    second = int(np.argmax(spectrum))
    return tuple(sorted((float(frequencies[first]), float(frequencies[second]))))


def half_band(frequency):
    """Half the width of the band a tone is read in: wide enough for the fast horn's pitch swing of
    about 60 cents (70 Hz at 2 kHz) and the sidebands of its level swing; at least 40 Hz, for the
    sidebands of the drum's turning, 6 Hz, and of its harmonics."""
    return max(40.0, 0.075 * frequency)


def baseband(signal, rate, frequency):
    """The tone at `frequency` as a complex signal at about BASEBAND_RATE: its band cut out of the
    spectrum (with gentle edges, so that nothing rings) and moved down to 0 Hz. Returns the signal,
    its rate and the frequency that was moved to 0, the bin nearest the tone's."""
    n = len(signal)
    bins = np.fft.rfft(signal)
    m = int(round(n * BASEBAND_RATE / rate))
    half = half_band(frequency)
    centre = int(round(frequency * n / rate))
    offsets = np.arange(-int(half * n / rate), int(half * n / rate) + 1)
    edge = np.clip((np.abs(offsets) * rate / n - 0.8 * half) / (0.2 * half), 0, 1)
    shifted = np.zeros(m, dtype=complex)
    # Scaled so that the complex signal's size is the tone's amplitude.
    shifted[offsets % m] = bins[centre + offsets] * np.cos(0.5 * np.pi * edge) ** 2 * (2.0 * m / n)
    return np.fft.ifft(shifted), m * rate / n, centre * rate / n


def level_and_pitch(signal, rate, frequency):
    """A tone's level (dB of its amplitude) and pitch (cents from `frequency`), reading by reading:
    the power, and the mean of the frequency weighted by the power, over READING_S. Weighted so,
    the phase's jumps where the paths cancel, and the tone is faint, count for little."""
    z, z_rate, moved = baseband(signal, rate, frequency)
    window = np.hanning(int(READING_S * z_rate) | 1)
    power = np.convolve(np.abs(z) ** 2, window / window.sum(), mode="same")
    turning = np.convolve(z[1:] * np.conj(z[:-1]), window, mode="same")
    hertz = moved + np.angle(np.append(turning, turning[-1])) * z_rate / (2 * np.pi)
    cents = 1200 * np.log2(np.clip(hertz, 0.5 * frequency, 2 * frequency) / frequency)
    return z_rate, 10 * np.log10(np.maximum(power, 1e-30)), cents


def repeat_difference(trace, lag):
    """How much each stretch of `lag` readings differs from the one after it: the energy of their
    difference over the energy of both, 0 for the same, about 1 for unrelated stretches; for every
    start."""
    squares = np.concatenate(([0.0], np.cumsum(trace ** 2)))
    products = np.concatenate(([0.0], np.cumsum(trace[:-lag] * trace[lag:])))
    t = np.arange(len(trace) - 2 * lag + 1)
    energy = squares[t + 2 * lag] - squares[t]
    both = products[t + lag] - products[t]
    return (energy - 2 * both) / np.maximum(energy, 1e-30)


def turn_rate(traces, trace_rate, slowest, fastest, hop_s=0.02):
    """A rotor's turns per second over time, from what it does to its tone: everything a turn does
    comes round again after a turn, so a turn lasts the lag after which the tone's level and pitch
    at both microphones repeat. Each reading compares the turn before it with the turn after it,
    so that a glide is read late by up to a fifth of a turn.

    Any slow trace differs little from itself a short lag on, so each lag's difference is taken
    against the mean of those of the shorter lags, as the YIN pitch detector does: a repeat is a
    dip under what the lags before it gave. A rotor's speed glides, so the lags are followed from
    reading to reading, as a pitch tracker follows a voice: the path of lags that repeats best
    overall, moving by a few per cent a reading at most, and leaning slightly towards the shorter
    lag, since two turns repeat as well as one."""
    traces = [(trace - np.mean(trace)) / (np.std(trace) + 1e-30) for trace in traces]
    n = len(traces[0])
    shortest, longest = trace_rate / (1.25 * fastest), trace_rate * 1.25 / slowest
    steps = np.arange(np.log(longest / shortest) / np.log(1.01) + 1)
    lags = np.unique(np.round(shortest * 1.01 ** steps)).astype(int)  # about 1 % apart
    # Only where every lag fits, so that the longest turn is never left out of the search.
    centres = np.arange(lags[-1], n - lags[-1], int(hop_s * trace_rate))
    differences = np.array([np.mean([repeat_difference(trace, lag)[centres - lag]
                                     for trace in traces], axis=0) for lag in lags])
    widths = np.gradient(lags.astype(float))[:, None]  # each lag's share of the lags before it
    before = np.cumsum(differences * widths, axis=0) / np.cumsum(widths, axis=0)
    scores = 1 - differences / np.maximum(before, 1e-30)
    leaning = scores - 0.05 * np.log2(lags / lags[0])[:, None]
    reach = 8  # lags a reading may move by
    total = leaning[:, 0].copy()
    came_from = np.zeros(scores.shape, dtype=int)
    for j in range(1, len(centres)):
        padded = np.concatenate((np.full(reach, -np.inf), total, np.full(reach, -np.inf)))
        options = np.stack([padded[d:d + len(lags)] - 0.002 * abs(d - reach)
                            for d in range(2 * reach + 1)])
        choice = np.argmax(options, axis=0)
        came_from[:, j] = np.arange(len(lags)) + choice - reach
        total = leaning[:, j] + options[choice, np.arange(len(lags))]
    path = np.zeros(len(centres), dtype=int)
    path[-1] = int(np.argmax(total))
    for j in range(len(centres) - 1, 0, -1):
        path[j - 1] = came_from[path[j], j]
    rates = np.full(len(centres), np.nan)
    for j, i in enumerate(path):
        column = scores[:, j]
        if column[i] < 0.25 or not 0 < i < len(lags) - 1:
            continue  # nothing repeats: no reading
        a, b, c = column[i - 1], column[i], column[i + 1]
        bend = a - 2 * b + c
        step = float(np.clip(0.5 * (a - c) / bend, -1, 1)) if bend < 0 else 0.0
        rates[j] = trace_rate / np.interp(i + step, np.arange(len(lags)), lags)
    return centres / trace_rate, rates


def glide_seconds(times, rates, switch, old, new):
    """How long after `switch` the rotor has come ARRIVED of the way from `old` to `new`, between
    the readings either side; unknown (NaN) where they lie more than half a second apart."""
    mark = old + ARRIVED * (new - old)
    direction = 1 if new > old else -1
    after = np.flatnonzero((times > switch) & np.isfinite(rates))
    for before, k in zip(after[:-1], after[1:]):
        if (rates[k] - mark) * direction >= 0 > (rates[before] - mark) * direction:
            if times[k] - times[before] > 0.5:
                break
            t0, t1, r0, r1 = times[before], times[k], rates[before], rates[k]
            return float(t0 + (mark - r0) / (r1 - r0) * (t1 - t0) - switch)
    return float("nan")


def doppler_cents(radius, turns_per_second, doppler):
    """The widest pitch swing of a rotor's direct path, up and down: the path's length changes at
    most as fast as the source moves, 2 pi r f, where the microphone lies on the tangent to its
    circle, as every microphone does at some angle."""
    share = doppler * 2 * np.pi * radius * turns_per_second / SPEED_OF_SOUND
    return 1200 * np.log2(1 + share), 1200 * np.log2(1 - share)


def swing(values):
    """The 5th and 95th percentile: a swing's top and bottom, without the odd spike."""
    return float(np.percentile(values, 5)), float(np.percentile(values, 95))


def tones_picture(argv):
    parser = argparse.ArgumentParser(
        prog="plot_render.py --tones",
        description="Draws what each of the cabinet's rotors does to a held tone through slow, "
                    "fast and slow again: its level and pitch at each microphone, and how fast "
                    "it turns.")
    parser.add_argument("--tones", nargs=2, metavar=("RENDERED", "DRY"), required=True)
    parser.add_argument("--controls", required=True,
                        help="what `halvory-render --cabinet --list` printed for the render")
    parser.add_argument("--switch-at", type=float, nargs=2, metavar=("FAST", "SLOW"),
                        required=True, help="when the render switched to fast and back, seconds")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args(argv)
    controls = read_controls(args.controls)
    to_fast, to_slow = args.switch_at

    rate, wet = read_wav(args.tones[0])
    dry_rate, dry = read_wav(args.tones[1])
    if dry_rate != rate or wet.shape[1] != 2:
        sys.exit("expected a two-channel render of the dry input, at its rate")
    dry = dry.mean(axis=1)[: len(wet)]
    tones = dict(zip(("drum", "horn"), tone_frequencies(dry, rate)))
    if not tones["drum"] < controls["crossover"] < tones["horn"]:
        sys.exit(f"the tones, {tones['drum']:g} and {tones['horn']:g} Hz, lie on one side of the "
                 f"crossover, {controls['crossover']:g} Hz")
    if tones["horn"] - tones["drum"] < half_band(tones["horn"]) + half_band(tones["drum"]):
        sys.exit("the tones lie too close to be read apart")

    seconds = len(wet) / rate
    slow_stretch = (0.5, to_fast - 0.1)
    fast_stretch = (to_slow - 3.0, to_slow - 0.1)
    if not (to_fast >= 2.6 and to_slow - to_fast >= 8 and seconds - to_slow >= 5):
        sys.exit("the render needs at least 2.6 s of slow before the switch to fast, 8 s of fast "
                 "and 5 s of slow after it")

    readings = {}  # rotor: (the readings' rate, [(level, pitch) at A, at B])
    for rotor in ROTORS:
        frequency = tones[rotor]
        z_rate, going_in, _ = level_and_pitch(dry, rate, frequency)
        steady = slice(int(z_rate), int(z_rate * (seconds - 1)))
        at_mics = [level_and_pitch(wet[:, c], rate, frequency)[1:] for c in range(2)]
        # Levels against the tone that went in: 0 dB is as loud as it came.
        at_mics = [(level - np.median(going_in[steady]), pitch) for level, pitch in at_mics]
        readings[rotor] = (z_rate, at_mics)

    figures, wrong = {}, []
    for rotor in ROTORS:
        z_rate, at_mics = readings[rotor]
        slow, fast = controls[f"{rotor}Slow"], controls[f"{rotor}Fast"]
        # The level as an amplitude, so that the holes do not outweigh the rest of a turn.
        traces = [10 ** (level / 20) for level, _ in at_mics] + [pitch for _, pitch in at_mics]
        times, rates = turn_rate(traces, z_rate, min(slow, fast), max(slow, fast))
        figure = {"times": times, "rates": rates}
        for name, (start, end), expected in (("slow", slow_stretch, slow),
                                             ("fast", fast_stretch, fast)):
            inside = (times >= start) & (times <= end) & np.isfinite(rates)
            measured = float(np.median(rates[inside])) if inside.any() else float("nan")
            figure[f"{name} turns"] = measured
            # The motors' own wander is under 1 %.
            if not abs(measured - expected) <= 0.03 * expected:
                wrong.append(f"the {rotor} turns {measured:.2f} times a second {name}, where "
                             f"{rotor}{name.capitalize()} says {expected:g}")
            span = slice(int(start * z_rate), int(end * z_rate))
            for mic, (level, pitch) in zip("AB", at_mics):
                low, high = swing(level[span])
                figure[f"{name} level {mic}"] = high - low
                figure[f"{name} pitch {mic}"] = swing(pitch[span])
            figure[f"{name} geometry"] = doppler_cents(ROTOR_RADIUS[rotor], expected,
                                                       controls[f"{rotor}Doppler"])
        figure["up"] = glide_seconds(times, rates, to_fast, slow, fast)
        figure["down"] = glide_seconds(times, rates, to_slow, fast, slow)
        distance = controls["micDistance"]
        figure["distance dB"] = 20 * np.log10((distance + 2 * ROTOR_RADIUS[rotor]) / distance)
        figures[rotor] = figure

    print(f"Halvory Cabinet, slow, fast from {to_fast:g} s, slow again from {to_slow:g} s: "
          f"the horn from a {tones['horn']:g} Hz tone, the drum from a {tones['drum']:g} Hz tone")
    for rotor in ROTORS:
        f = figures[rotor]
        print(f"{rotor} ({tones[rotor]:g} Hz):")
        print(f"  turns {f['slow turns']:.2f} a second slow, {f['fast turns']:.2f} fast "
              f"({rotor}Slow {controls[rotor + 'Slow']:g}, "
              f"{rotor}Fast {controls[rotor + 'Fast']:g})")
        print(f"  {ARRIVED:.0%} of the way to fast {f['up']:.1f} s after the switch "
              f"({rotor}SpinUp {controls[rotor + 'SpinUp']:g} s), "
              f"back to slow {f['down']:.1f} s after it "
              f"({rotor}SpinDown {controls[rotor + 'SpinDown']:g} s)")
        for name in ("slow", "fast"):
            up, down = f[f"{name} geometry"]
            print(f"  {name}: the direct path's pitch swing by the geometry "
                  f"{up:+.1f} / {down:+.1f} cents")
            for mic in "AB":
                low, high = f[f"{name} pitch {mic}"]
                print(f"    microphone {mic}: pitch {high:+.1f} / {low:+.1f} cents, level swing "
                      f"{f[f'{name} level {mic}']:.1f} dB (5th to 95th percentile)")
        print(f"  the distance alone swings the direct path's level by {f['distance dB']:.1f} dB "
              f"(micDistance {controls['micDistance']:g} m)")

    draw_tones(readings, figures, tones, controls, (to_fast, to_slow), seconds, args.output)
    print(f"{args.output}: the horn's and the drum's level, pitch and speed, slow, fast and slow")
    if wrong:
        sys.exit("; ".join(wrong))


def draw_tones(readings, figures, tones, controls, switches, seconds, output):
    """The picture: how fast each rotor turns; then for the horn and for the drum, the level and
    the pitch of its tone at both microphones over the whole render, and a close-up of a second
    and a half slow and one fast, at the same scales."""
    to_fast, to_slow = switches
    closeups = ((to_fast - 1.7, to_fast - 0.2), (to_slow - 1.7, to_slow - 0.2))
    figure = plt.figure(figsize=(13, 13))
    grid = figure.add_gridspec(5, 3, width_ratios=[3.4, 1, 1], height_ratios=[1.3, 1, 1, 1, 1],
                               hspace=0.45, wspace=0.08)
    colours = {"A": "tab:blue", "B": "tab:orange"}
    rotor_colours = {"horn": "tab:red", "drum": "tab:green"}

    speed = figure.add_subplot(grid[0, 0])
    for rotor in ROTORS:
        f = figures[rotor]
        speed.plot(f["times"], f["rates"], color=rotor_colours[rotor], linewidth=1.6,
                   label=f"{rotor}, measured from its tone")
        for name in ("Slow", "Fast"):
            speed.axhline(controls[rotor + name], color=rotor_colours[rotor], linestyle=":",
                          linewidth=0.8)
        slow, fast = controls[rotor + "Slow"], controls[rotor + "Fast"]
        for switch, glide, old, new in ((to_fast, f["up"], slow, fast),
                                        (to_slow, f["down"], fast, slow)):
            at = switch + glide
            mark = old + ARRIVED * (new - old)
            speed.plot([at], [mark], marker="o", color=rotor_colours[rotor], markersize=5)
            speed.annotate(f"{glide:.1f} s", xy=(at, mark),
                           xytext=(7, 0 if rotor == "horn" else -12), textcoords="offset points",
                           color=rotor_colours[rotor], fontsize=9.5, fontweight="bold")
    speed.set_ylabel("turns per second")
    speed.set_title("How fast each rotor turns, measured from its tone (dotted: its slow and fast "
                    f"speeds;\n\N{BLACK CIRCLE}: {ARRIVED:.0%} of the way there, seconds after the "
                    "switch)", fontsize=10.5, loc="left")
    speed.legend(loc="upper right", fontsize=9.5, framealpha=0.9)
    speed.set_ylim(0, 1.15 * max(controls["hornFast"], controls["drumFast"]))

    # One scale of level for both, so that the drum's gentle swing looks as gentle as it is.
    levels = np.concatenate([level[int(0.1 * z_rate):-int(0.1 * z_rate)]
                             for z_rate, at_mics in readings.values() for level, _ in at_mics])
    level_range = (np.percentile(levels, 0.1) - 2, np.max(levels) + 2)
    rows = []
    for number, rotor in enumerate(ROTORS):
        z_rate, at_mics = readings[rotor]
        times = np.arange(len(at_mics[0][0])) / z_rate
        shown = (times > 0.1) & (times < seconds - 0.1)  # not the fades at either end
        up, down = figures[rotor]["fast geometry"]
        for what in ("level", "pitch"):
            row = 1 + 2 * number + (what == "pitch")
            main = figure.add_subplot(grid[row, 0], sharex=speed)
            zooms = [figure.add_subplot(grid[row, 1 + k], sharey=main) for k in range(2)]
            for mic, (level, pitch) in zip("AB", at_mics):
                trace = level if what == "level" else pitch
                for ax in (main, *zooms):
                    ax.plot(times[shown], trace[shown], color=colours[mic],
                            linewidth=0.6 if ax is main else 0.9, alpha=0.85)
            if what == "pitch":
                for ax in (main, *zooms):
                    for bound in (up, down):
                        ax.axhline(bound, color="black", linestyle="--", linewidth=0.7)
                span = 1.3 * max(abs(up), abs(down))
                main.set_ylim(-span, span)
                main.set_ylabel("pitch (cents)")
            else:
                main.set_ylim(*level_range)
                main.set_ylabel("level (dB)")
            title = f"{rotor.capitalize()}, {tones[rotor]:g} Hz: {what}"
            if row == 1:
                title += " at microphones A (blue) and B (orange); 0 dB: the level going in"
            elif what == "pitch":
                title += "; dashed: the widest swing of its direct path, fast"
            main.set_title(title, fontsize=10.5, loc="left")
            for (start, end), ax in zip(closeups, zooms):
                ax.set_xlim(start, end)
                ax.tick_params(labelleft=False)
                if row == 1:
                    ax.set_title(f"{'slow' if start < to_fast else 'fast'}, close up",
                                 fontsize=10.5)
            rows.append((main, zooms))

    for ax in [speed] + [main for main, _ in rows]:
        for switch, name in ((to_fast, "to fast"), (to_slow, "to slow")):
            ax.axvline(switch, color="dimgrey", linestyle=":", linewidth=1.2)
        ax.axvspan(to_fast, to_slow, color="gold", alpha=0.08)
        ax.set_xlim(0, seconds)
        ax.grid(alpha=0.3)
    for switch, name in ((to_fast, "switched\nto fast"), (to_slow, "switched\nto slow")):
        speed.annotate(name, xy=(switch, 0.5), xycoords=("data", "axes fraction"), xytext=(-4, 0),
                       textcoords="offset points", fontsize=9.5, color="dimgrey", ha="right",
                       va="center")
    for main, zooms in rows:
        for ax in zooms:
            ax.grid(alpha=0.3)
        main.tick_params(labelbottom=False)
    speed.tick_params(labelbottom=False)
    rows[-1][0].tick_params(labelbottom=True)
    rows[-1][0].set_xlabel("time (s)")
    for ax in rows[-1][1]:
        ax.set_xlabel("time (s)")
    for main, zooms in rows[:-1]:
        for ax in zooms:
            ax.tick_params(labelbottom=False)

    # The figures, beside the speeds.
    lines = [f"{'microphone A':19s}{'slow':>13s}{'fast':>13s}"]
    for rotor in ROTORS:
        f = figures[rotor]
        lines.append(f"{rotor}, {tones[rotor]:g} Hz")

        def cents(up, down):  # a tenth where it tells
            return " / ".join(f"{x:+.0f}" if abs(x) >= 9.95 else f"{x:+.1f}" for x in (up, down))

        def pitch(name):
            low, high = f[f"{name} pitch A"]
            return cents(high, low)

        def geometry(name):
            return cents(*f[f"{name} geometry"])

        lines.append(f"{'  pitch, cents':19s}{pitch('slow'):>13s}{pitch('fast'):>13s}")
        lines.append(f"{'   direct path alone':19s}{geometry('slow'):>13s}{geometry('fast'):>13s}")
        lines.append(f"{'  level swing, dB':19s}"
                     f"{f['slow level A']:>13.0f}{f['fast level A']:>13.0f}")
        lines.append(f"  {ARRIVED:.0%} there: to fast {f['up']:.1f} s, to slow {f['down']:.1f} s")
    lines.append("swings: 5th to 95th percentile")
    text = figure.add_subplot(grid[0, 1:])
    text.axis("off")
    text.text(0.06, 1.04, "\n".join(lines), family="monospace", fontsize=9.5, va="top",
              transform=text.transAxes)

    figure.suptitle("Halvory Cabinet at its defaults, slow, then fast, then slow again: what each "
                    "rotor does to a held note", fontsize=13, y=0.93)
    figure.savefig(output, dpi=100, bbox_inches="tight")

def main():
    if "--tones" in sys.argv[1:]:
        tones_picture(sys.argv[1:])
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

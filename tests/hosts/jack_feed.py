#!/usr/bin/env python3
"""Plays a file into a JACK client's inputs and records its outputs, on the running server.

  jack_feed.py IN.wav OUT.wav CLIENT --inputs SYM... --outputs SYM... [--timeout SECONDS]

Waits for CLIENT's ports IN_SYM... and OUT_SYM..., connects IN.wav's channels to the former and
the latter to its own inputs, plays half a second of silence and then IN.wav, and records from
the first frame of IN.wav on for as long as IN.wav plus a second, into OUT.wav (32-bit float).
"""

import argparse
import os
import sys
import threading
import time

import jack
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostcheck import RATE, read_float_wav, write_float_wav  # noqa: E402

LEAD_IN_SECONDS = 0.5
TAIL_SECONDS = 1.0


def wait_for_ports(client, names, timeout):
    deadline = time.monotonic() + timeout
    while True:
        missing = [n for n in names if not client.get_ports(n)]
        if not missing:
            return
        if time.monotonic() > deadline:
            sys.exit(f"jack_feed: no JACK port {', '.join(missing)} after {timeout} s")
        time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("client")
    parser.add_argument("--inputs", nargs="+", required=True)
    parser.add_argument("--outputs", nargs="+", required=True)
    parser.add_argument("--timeout", type=float, default=20.0)
    args = parser.parse_args()

    source = read_float_wav(args.input)
    if source.shape[1] != len(args.inputs):
        sys.exit(f"jack_feed: {args.input} has {source.shape[1]} channels for "
                 f"{len(args.inputs)} ports")
    client = jack.Client("halvory-feed", no_start_server=True)
    if client.samplerate != RATE:
        sys.exit(f"jack_feed: the server runs at {client.samplerate} Hz, not {RATE}")
    lead_in = int(LEAD_IN_SECONDS * RATE)
    total = source.shape[0] + int(TAIL_SECONDS * RATE)
    feed = np.concatenate([np.zeros((lead_in, source.shape[1]), np.float32), source,
                           np.zeros((total - source.shape[0], source.shape[1]), np.float32)])
    record = np.zeros((total, len(args.outputs)), np.float32)
    sends = [client.outports.register(f"send_{i}") for i in range(len(args.inputs))]
    returns = [client.inports.register(f"return_{i}") for i in range(len(args.outputs))]
    state = {"played": 0}
    done = threading.Event()

    @client.set_process_callback
    def process(frames):
        played = state["played"]
        n = max(0, min(frames, feed.shape[0] - played))
        for c, port in enumerate(sends):
            buffer = port.get_array()
            buffer[:n] = feed[played:played + n, c]
            buffer[n:] = 0.0
        # Recording starts with the first frame of the file, lead_in frames into the feed.
        start = played - lead_in
        for c, port in enumerate(returns):
            buffer = port.get_array()
            lo, hi = max(start, 0), min(start + frames, total)
            if hi > lo:
                record[lo:hi, c] = buffer[lo - start:hi - start]
        state["played"] = played + frames
        if start + frames >= total:
            done.set()

    with client:
        targets = [f"{args.client}:{s}" for s in args.inputs + args.outputs]
        wait_for_ports(client, targets, args.timeout)
        for port, symbol in zip(sends, args.inputs):
            client.connect(port, f"{args.client}:{symbol}")
        for port, symbol in zip(returns, args.outputs):
            client.connect(f"{args.client}:{symbol}", port)
        # The feed starts over once everything is connected, so that the lead-in is whole.
        state["played"] = 0
        if not done.wait(args.timeout + total / RATE + LEAD_IN_SECONDS):
            sys.exit("jack_feed: the server stopped calling the client")
        period = client.blocksize
    write_float_wav(args.output, record)
    print(f"jack_feed: {source.shape[0]} frames played into {args.client}, {total} recorded, "
          f"periods of {period}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

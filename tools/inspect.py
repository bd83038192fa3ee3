#!/usr/bin/python3
"""Draws one stream before and after noise suppression, with utterance marks.

Panels: waveform and spectrogram of the input, then of the suppressed audio
(when given). Start marks of the voice-activity engine's output are drawn as
green lines, end marks as red lines, and the span between them shaded; known
speech ranges (from the training-data manifest) appear as a black bar on top.

The voice-activity output is a stream of frame-sync records of 32-bit floats
(104 bytes for 25 values: type code 0 data, 1 start, 2 end, 9 tof, 10 eof),
one data record per frame shift. A mark is placed at the time of the data
records before it, so the engine must write every frame (module option
SendSpeechOnly=no); with only speech frames written the times would shrink.

Runs with Debian's python3-numpy and python3-matplotlib (tools/install-deps).

example:
  tools/inspect.py --input noisy.wav --suppressed suppressed.wav \\
      --vad vad.fs --out stream.png
"""

import argparse
import os
import sys
import wave

# This file's name hides the standard library's inspect module, which
# matplotlib imports: drop this folder from the search path first.
_here = os.path.dirname(os.path.abspath(__file__))
sys.path = [p for p in sys.path if os.path.abspath(p or os.curdir) != _here]

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

START, END, DATA = 1, 2, 0


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            sys.exit(f"{path}: not mono 16-bit PCM")
        rate = w.getframerate()
        samples = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return rate, samples.astype(np.float64)


def read_marks(path, values, big, shift_s):
    """Times in seconds of the start and end records of a float record stream."""
    record = 4 + 4 * values
    raw = np.fromfile(path, dtype=np.uint8)
    if raw.size % record:
        print(f"{path}: {raw.size % record} trailing bytes ignored", file=sys.stderr)
    raw = raw[: raw.size - raw.size % record].reshape(-1, record)
    codes = raw[:, :4].copy().view(">i4" if big else "<i4").ravel()
    frames = np.cumsum(codes == DATA) - (codes == DATA)  # data records before each
    starts = frames[codes == START] * shift_s
    ends = frames[codes == END] * shift_s
    return starts, ends, int(np.sum(codes == DATA))


def parse_ranges(text, rate):
    ranges = []
    for item in filter(None, text.split(",")):
        begin, end = item.split("-")
        ranges.append((int(begin) / rate, int(end) / rate))
    return ranges


def pair_marks(starts, ends, duration):
    """Utterance spans: each start with the first end after it."""
    spans = []
    for s in starts:
        later = ends[ends >= s]
        spans.append((s, later[0] if later.size else duration))
    return spans


def draw(args):
    rate, noisy = read_wav(args.input)
    streams = [("input", noisy)]
    if args.suppressed:
        srate, suppressed = read_wav(args.suppressed)
        if srate != rate:
            sys.exit("the two WAV files differ in sampling frequency")
        streams.append(("suppressed", suppressed))
    duration = max(len(s) for _, s in streams) / rate

    starts = ends = np.array([])
    if args.vad:
        starts, ends, frames = read_marks(args.vad, args.values, args.big, args.shift_ms / 1000)
        expected = len(noisy) / (rate * args.shift_ms / 1000)
        if frames < 0.9 * expected:
            print(f"{args.vad}: {frames} data records for {expected:.0f} frames of audio; "
                  "marks are misplaced unless every frame is written", file=sys.stderr)
    spans = pair_marks(starts, ends, duration)
    known = parse_ranges(args.speech, rate) if args.speech else []

    fig, axes = plt.subplots(2 * len(streams), 1, figsize=(12, 3.2 * len(streams)), sharex=True)
    peak = max(np.max(np.abs(s)) for _, s in streams) or 1.0
    for k, (name, samples) in enumerate(streams):
        wave_ax, spec_ax = axes[2 * k], axes[2 * k + 1]
        t = np.arange(len(samples)) / rate
        wave_ax.plot(t, samples, linewidth=0.4, color="tab:blue")
        wave_ax.set_ylim(-1.05 * peak, 1.05 * peak)
        wave_ax.set_ylabel(f"{name}\nsample")
        spec_ax.specgram(samples + 1e-3, NFFT=512, Fs=rate, noverlap=352, cmap="magma",
                         vmin=-20, vmax=100)
        spec_ax.set_ylabel(f"{name}\nHz")
        for ax in (wave_ax, spec_ax):
            for s, e in spans:
                ax.axvspan(s, e, color="tab:green", alpha=0.12)
            for s in starts:
                ax.axvline(s, color="lime", linewidth=1.2)
            for e in ends:
                ax.axvline(e, color="red", linewidth=1.2)
        for s, e in known:
            wave_ax.plot([s, e], [0.97 * peak] * 2, color="black", linewidth=3)
    axes[-1].set_xlabel("time (s)")
    axes[-1].set_xlim(0, duration)
    title = args.title or args.input
    fig.suptitle(f"{title}: {len(starts)} start, {len(ends)} end marks"
                 + (" (black: known speech)" if known else ""))
    fig.tight_layout()
    fig.savefig(args.out, dpi=args.dpi)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--input", required=True, help="input WAV (16-bit mono)")
    p.add_argument("--suppressed", help="suppressed WAV of the same stream")
    p.add_argument("--vad", help="voice-activity output records")
    p.add_argument("--values", type=int, default=25, help="floats per record (25)")
    p.add_argument("--big", action="store_true", help="records most significant byte first")
    p.add_argument("--shift-ms", type=float, default=10.0, help="frame shift (10 ms)")
    p.add_argument("--speech", help="known speech ranges in samples, b-e,b-e,...")
    p.add_argument("--title")
    p.add_argument("--dpi", type=int, default=100)
    p.add_argument("--out", required=True, help="PNG to write")
    draw(p.parse_args())


if __name__ == "__main__":
    main()

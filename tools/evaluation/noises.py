#!/usr/bin/python3
"""Noises a robot meets that sox cannot make in one line, for
tools/make-training-data: its own motor (a harmonic hum with a slow tremolo
and a whine that drifts), music, door slams and knocks, and footsteps.

usage: noises.py KIND OUT.wav [--seconds 60] [--seed N]
  KIND: motor, music, slams, steps

Deterministic: every random choice comes from numpy's legacy generator seeded
with --seed (default: a fixed number per kind), whose stream numpy keeps
stable across versions. 16 kHz mono 16-bit, peak at half of full scale.
"""

import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engines  # noqa: E402

RATE = 16000
SEEDS = {"motor": 11, "music": 12, "slams": 13, "steps": 14}


def shaped_noise(rng, n, low, high):
    """White noise limited to [low, high] Hz by an FFT mask."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum[(freqs < low) | (freqs > high)] = 0.0
    out = np.fft.irfft(spectrum, n)
    return out / (np.std(out) + 1e-12)


def pink(rng, n):
    """Noise whose power falls 3 dB per octave (an FFT-shaped approximation)."""
    spectrum = np.fft.rfft(rng.standard_normal(n))
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    spectrum /= np.sqrt(np.maximum(freqs, 20.0))
    out = np.fft.irfft(spectrum, n)
    return out / np.std(out)


def phase_of(freq):
    return 2 * np.pi * np.cumsum(freq) / RATE


def motor(rng, n):
    """The robot's own drive: a hum of 12 harmonics whose fundamental wanders
    around 97 Hz, a tremolo of 0.4 Hz, a whine near 2.3 kHz that drifts by
    several hundred Hz, and some air noise."""
    t = np.arange(n) / RATE
    f0 = 97.0 + 3.0 * np.sin(2 * np.pi * t / 23.0) + 1.5 * np.sin(2 * np.pi * t / 7.1)
    phase = phase_of(f0)
    hum = sum(np.sin(k * phase + rng.uniform(0, 2 * np.pi)) / k**1.2 for k in range(1, 13))
    hum *= 1.0 + 0.3 * np.sin(2 * np.pi * 0.4 * t)
    whine_f = 2300.0 + 400.0 * np.sin(2 * np.pi * t / 17.0) + 150.0 * np.sin(2 * np.pi * t / 5.3)
    whine = 0.25 * np.sin(phase_of(whine_f)) * (1.0 + 0.2 * np.sin(2 * np.pi * t / 3.7))
    air = 0.3 * shaped_noise(rng, n, 80, 4000)
    return hum / np.std(hum) + whine + air


def note(freq, seconds, decay):
    """A plucked tone: five harmonics under an exponential decay."""
    m = int(seconds * RATE)
    t = np.arange(m) / RATE
    tone = sum(np.sin(2 * np.pi * k * freq * t) * 0.6**(k - 1) for k in range(1, 6)
               if k * freq < RATE / 2)
    attack = np.minimum(1.0, t / 0.005)
    return tone * attack * np.exp(-t / decay)


def music(rng, n):
    """Chords changing every half or whole beat-pair, a bass line and a
    hi-hat, at 120 beats a minute; short rests now and then."""
    out = np.zeros(n + 2 * RATE)
    progression = [[0, 4, 7], [5, 9, 12], [7, 11, 14], [-3, 0, 4], [2, 5, 9]]
    beat = RATE // 2
    at = 0
    while at < n:
        chord = progression[rng.randint(len(progression))]
        length = beat * (1 + rng.randint(2))
        if rng.uniform() < 0.1:  # a rest
            at += length
            continue
        root = 261.63 * 2**(rng.randint(-2, 3) / 12.0)
        for step in chord:
            tone = note(root * 2**(step / 12.0), length / RATE, 0.4)
            out[at:at + len(tone)] += 0.3 * tone
        bass = note(root / 4, length / RATE, 0.25)
        out[at:at + len(bass)] += 0.5 * bass
        for b in range(0, length, beat // 2):
            hat = shaped_noise(rng, 800, 6000, 7900) * np.exp(-np.arange(800) / 150.0)
            out[at + b:at + b + 800] += 0.08 * hat
        at += length
    return out[:n]


def burst(rng, seconds, low, high, decay):
    m = int(seconds * RATE)
    t = np.arange(m) / RATE
    return shaped_noise(rng, m, low, high) * np.exp(-t / decay) * np.minimum(1.0, t / 0.001)


def ring(freq, seconds, decay):
    t = np.arange(int(seconds * RATE)) / RATE
    return np.sin(2 * np.pi * freq * t) * np.exp(-t / decay)


def slams(rng, n):
    """Door slams, knocks and dropped things every 1 to 4 s, at levels that
    differ by up to 15 dB, over a quiet room tone."""
    out = 0.01 * pink(rng, n)
    at = int(rng.uniform(0.3, 1.5) * RATE)
    while at < n:
        kind = rng.randint(3)
        level = 10**(rng.uniform(-15, 0) / 20)
        if kind == 0:  # a door slam: low thud, a rattle and the frame ringing
            event = (burst(rng, 0.6, 40, 900, rng.uniform(0.08, 0.25)) +
                     0.3 * burst(rng, 0.6, 1000, 5000, 0.05) +
                     0.5 * ring(rng.uniform(70, 180), 0.6, 0.15))
        elif kind == 1:  # knocks on wood, two or three
            event = np.zeros(int(0.6 * RATE))
            for k in range(2 + rng.randint(2)):
                knock = ring(rng.uniform(300, 900), 0.08, 0.015) + \
                    0.3 * burst(rng, 0.08, 500, 4000, 0.01)
                start = int(k * rng.uniform(0.15, 0.2) * RATE)
                event[start:start + len(knock)] += knock
        else:  # something dropped: a bright impact and a bounce
            event = burst(rng, 0.4, 200, 7000, 0.04)
            bounce = 0.4 * burst(rng, 0.2, 200, 7000, 0.03)
            start = int(rng.uniform(0.1, 0.2) * RATE)
            event[start:start + len(bounce)] += bounce
        event = level * event / np.max(np.abs(event))
        end = min(n, at + len(event))
        out[at:end] += event[:end - at]
        at += int(rng.uniform(1.0, 4.0) * RATE)
    return out


def steps(rng, n):
    """Footsteps, about two a second with some jitter, in walks of 4 to 8 s
    with stops of 1 to 3 s, over a quiet room tone."""
    out = 0.01 * pink(rng, n)
    at = 0
    while at < n:
        walk_end = at + int(rng.uniform(4, 8) * RATE)
        pace = rng.uniform(0.45, 0.6)
        level = 10**(rng.uniform(-6, 0) / 20)
        while at < min(n, walk_end):
            thump = ring(rng.uniform(60, 120), 0.15, 0.03) + 0.5 * burst(rng, 0.15, 50, 400, 0.02)
            scuff = 0.3 * burst(rng, 0.15, 1000, 4000, 0.04)
            event = level * rng.uniform(0.7, 1.0) * (thump + scuff)
            end = min(n, at + len(event))
            out[at:end] += event[:end - at]
            at += int(pace * rng.uniform(0.9, 1.1) * RATE)
        at += int(rng.uniform(1, 3) * RATE)
    return out


KINDS = {"motor": motor, "music": music, "slams": slams, "steps": steps}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--seed", type=int)
    args = parser.parse_args()
    rng = np.random.RandomState(SEEDS[args.kind] if args.seed is None else args.seed)
    n = int(args.seconds * RATE)
    x = KINDS[args.kind](rng, n)
    x = 0.5 * 32767 * x / np.max(np.abs(x))
    engines.write_wav(args.out, np.round(x).astype("<i2"), RATE)


if __name__ == "__main__":
    main()

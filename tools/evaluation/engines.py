"""Runs Kavrel engines and the peer runner on whole signals, through
frame-sync records on standard input and output (least significant byte
first, as the shipped settings say)."""

import os
import subprocess
import tempfile
import wave

import numpy as np

BLOCK = 160  # samples per record at 16 kHz, 10 ms
DATA, START, END, TOF, EOF = 0, 1, 2, 9, 10


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            raise ValueError(path + ": not 16-bit mono")
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").copy(), w.getframerate()


def write_wav(path, samples, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.asarray(samples, dtype="<i2").tobytes())


def sample_stream(samples):
    """tof, one data record per block (the last one zero-padded), end (so
    every stage flushes what it holds) and eof."""
    frames = -(-len(samples) // BLOCK)
    padded = np.zeros(frames * BLOCK, dtype="<i2")
    padded[:len(samples)] = samples
    records = np.zeros((frames + 3, 1 + BLOCK // 2), dtype="<i4")
    records[0, 0] = TOF
    records[1:frames + 1, 0] = DATA
    records[1:frames + 1, 1:] = padded.view("<i4").reshape(frames, BLOCK // 2)
    records[frames + 1, 0] = END
    records[frames + 2, 0] = EOF
    return records.tobytes()


def run_engine(kavrel, settings, stream, cwd):
    result = subprocess.run([kavrel, settings], input=stream, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, cwd=cwd, check=False)
    if result.returncode != 0:
        raise RuntimeError("%s %s failed: %s" % (kavrel, settings, result.stderr.decode()[-500:]))
    return result.stdout


def records(output, payload_bytes):
    """(type codes, payload rows as raw bytes) of a frame-sync output."""
    size = 4 + payload_bytes
    if len(output) % size:
        raise RuntimeError("engine output is not a whole number of %d-byte records" % size)
    raw = np.frombuffer(output, dtype=np.uint8).reshape(-1, size)
    return raw[:, :4].copy().view("<i4").ravel(), raw[:, 4:]


def suppress(kavrel, settings, samples, cwd):
    """The noise-suppression engine's output samples, as long as the input."""
    types, payload = records(run_engine(kavrel, settings, sample_stream(samples), cwd), 2 * BLOCK)
    out = payload[types == DATA].copy().view("<i2").ravel()
    return out[:len(samples)]


def detect(kavrel, settings, samples, cwd, dimension=25):
    """Per-frame decisions of the voice-activity engine (every frame written,
    as with SendSpeechOnly=no): a data record between start and end is
    speech."""
    types, _ = records(run_engine(kavrel, settings, sample_stream(samples), cwd), 4 * dimension)
    decisions = []
    inside = False
    for t in types:
        if t == START:
            inside = True
        elif t == END:
            inside = False
        elif t == DATA:
            decisions.append(inside)
    return np.array(decisions, dtype=bool)


def features(kavrel, settings, samples, cwd, dimension):
    """Float vectors written by a feature-extraction engine, one row per data record."""
    types, payload = records(run_engine(kavrel, settings, sample_stream(samples), cwd),
                             4 * dimension)
    return payload[types == DATA].copy().view("<f4").reshape(-1, dimension)


def peer(peer_run, mode, samples, rate=16000):
    """Output of the peer runner: samples for a suppressor, decisions for a detector."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.wav")
        target = os.path.join(tmp, "out")
        write_wav(source, samples, rate)
        subprocess.run([peer_run, mode, source, target], check=True)
        if mode.endswith("-vad"):
            with open(target) as f:
                return np.array([c == "1" for c in f.read().strip()], dtype=bool)
        return read_wav(target)[0]

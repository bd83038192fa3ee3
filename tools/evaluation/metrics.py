"""Quality measures of the quality report: SI-SDR of a suppressed signal,
frame-level speech detection scores and utterance boundary errors.

Frames are 10 ms blocks on the engine's grid: frame k holds samples
[k * block, (k + 1) * block). Sample ranges are half-open (begin, end) pairs.
"""

import numpy as np


def si_sdr(estimate, reference):
    """Scale-invariant signal-to-distortion ratio in dB (both signals made
    zero-mean first); the estimate is trimmed or zero-padded to the
    reference's length."""
    ref = np.asarray(reference, dtype=np.float64)
    est = np.zeros_like(ref)
    n = min(len(ref), len(estimate))
    est[:n] = np.asarray(estimate[:n], dtype=np.float64)
    ref = ref - ref.mean()
    est = est - est.mean()
    target = (np.dot(est, ref) / np.dot(ref, ref)) * ref
    distortion = est - target
    return 10.0 * np.log10(np.dot(target, target) / max(np.dot(distortion, distortion), 1e-20))


def best_lag(estimate, reference, max_lag):
    """Delay of the estimate against the reference, in samples within
    [-max_lag, max_lag], that maximises their cross-correlation."""
    est = np.asarray(estimate, dtype=np.float64)
    ref = np.asarray(reference, dtype=np.float64)
    size = 1
    while size < len(est) + len(ref):
        size *= 2
    corr = np.fft.irfft(np.fft.rfft(est, size) * np.conj(np.fft.rfft(ref, size)), size)
    lags = np.arange(-max_lag, max_lag + 1)
    return int(lags[np.argmax(corr[lags % size])])


def align(estimate, lag):
    """Undoes a delay of lag samples (negative: an advance)."""
    est = np.asarray(estimate)
    if lag > 0:
        return est[lag:]
    if lag < 0:
        return np.concatenate([np.zeros(-lag, dtype=est.dtype), est])
    return est


def frame_labels(ranges, frames, block):
    """Reference decision per frame: speech when the frame's centre sample
    lies inside one of the ranges."""
    centres = np.arange(frames) * block + block // 2
    labels = np.zeros(frames, dtype=bool)
    for begin, end in ranges:
        labels |= (centres >= begin) & (centres < end)
    return labels


class FrameScore:
    """Confusion counts of frame decisions, summed over items."""

    def __init__(self):
        self.tp = self.fp = self.fn = self.tn = 0

    def add(self, decided, truth):
        decided = np.asarray(decided, dtype=bool)
        truth = np.asarray(truth, dtype=bool)
        n = min(len(decided), len(truth))
        # Frames a detector did not report count as non-speech.
        d = np.zeros(len(truth), dtype=bool)
        d[:n] = decided[:n]
        self.tp += int(np.sum(d & truth))
        self.fp += int(np.sum(d & ~truth))
        self.fn += int(np.sum(~d & truth))
        self.tn += int(np.sum(~d & ~truth))

    def precision(self):
        return self.tp / (self.tp + self.fp) if self.tp + self.fp else 0.0

    def recall(self):
        return self.tp / (self.tp + self.fn) if self.tp + self.fn else 0.0

    def f1(self):
        p, r = self.precision(), self.recall()
        return 2 * p * r / (p + r) if p + r else 0.0


def segments(decisions):
    """Runs of speech frames as half-open (first, end) frame pairs."""
    d = np.concatenate([[False], np.asarray(decisions, dtype=bool), [False]]).astype(np.int8)
    edges = np.flatnonzero(np.diff(d))
    return list(zip(edges[0::2].tolist(), edges[1::2].tolist()))


class UtteranceScore:
    """Utterance-level outcome of detected segments against reference
    utterances (both in frames), summed over items.

    A reference utterance is found when a detected segment overlaps it, split
    when two or more do; a detected segment that overlaps two or more
    reference utterances merges them, one that overlaps none is a false
    alarm. Start and end errors (detected minus reference, in frames) are
    taken for the utterances matched one to one.

    Each pause between two consecutive reference utterances is bridged when
    one detected segment reaches into both of them; pauses keeps (length in
    frames, bridged) per pause."""

    def __init__(self):
        self.utterances = self.found = self.split = self.merged = self.false_alarms = 0
        self.start_errors = []
        self.end_errors = []
        self.pauses = []

    def bridged_share(self, shortest, longest=None):
        """Share of the pauses of shortest .. longest frames (no upper bound
        when None) that were bridged; nan when there are none."""
        picked = [b for length, b in self.pauses
                  if length >= shortest and (longest is None or length < longest)]
        return sum(picked) / len(picked) if picked else float("nan")

    def add(self, detected, reference):
        def overlaps(a, b):
            return a[0] < b[1] and b[0] < a[1]

        for first, second in zip(reference, reference[1:]):
            bridged = any(overlaps(d, first) and overlaps(d, second) for d in detected)
            self.pauses.append((second[0] - first[1], bridged))

        hits = [[d for d in detected if overlaps(d, r)] for r in reference]
        covers = [[r for r in reference if overlaps(d, r)] for d in detected]
        self.utterances += len(reference)
        self.false_alarms += sum(1 for c in covers if not c)
        self.merged += sum(1 for c in covers if len(c) > 1)
        for r, h in zip(reference, hits):
            if h:
                self.found += 1
            if len(h) > 1:
                self.split += 1
            if len(h) == 1 and len(covers[detected.index(h[0])]) == 1:
                self.start_errors.append(h[0][0] - r[0])
                self.end_errors.append(h[0][1] - r[1])

    def all_found_none_split_or_merged(self):
        return (self.found == self.utterances and self.split == 0 and self.merged == 0)

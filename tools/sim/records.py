"""Frame-sync records of 160 16-bit samples, as the bridge's peers see them."""

import struct
import wave

DATA, START, END, TOF, EOF = 0, 1, 2, 9, 10
SAMPLES = 160
RECORD_SIZE = 4 + 2 * SAMPLES
RATE = 16000


def pack(header, samples=None, big_endian=False):
    """One 324-byte record; `samples` shorter than a record is padded with silence."""
    samples = list(samples or [])
    samples += [0] * (SAMPLES - len(samples))
    order = ">" if big_endian else "<"
    return struct.pack(order + "i%dh" % SAMPLES, header, *samples)


def header(record, big_endian=False):
    return struct.unpack((">" if big_endian else "<") + "i", record[:4])[0]


def samples(record, big_endian=False):
    return struct.unpack((">" if big_endian else "<") + "%dh" % SAMPLES, record[4:RECORD_SIZE])


def read_wav(path):
    """The samples of a 16 kHz, 16-bit mono WAV file."""
    with wave.open(path, "rb") as wav:
        if wav.getframerate() != RATE or wav.getsampwidth() != 2 or wav.getnchannels() != 1:
            raise ValueError("%s: need 16 kHz 16-bit mono" % path)
        raw = wav.readframes(wav.getnframes())
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw))


def write_wav(path, sample_list):
    with wave.open(path, "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(RATE)
        wav.writeframes(struct.pack("<%dh" % len(sample_list), *sample_list))


def stream_records(sample_list):
    """A whole stream: tof, the samples in data records, eof (little-endian)."""
    out = [pack(TOF)]
    for i in range(0, len(sample_list), SAMPLES):
        out.append(pack(DATA, sample_list[i:i + SAMPLES]))
    out.append(pack(EOF))
    return out


class RecordSplitter:
    """Cuts a byte stream into whole records, keeping a partial one for later."""

    def __init__(self):
        self._pending = b""

    def feed(self, data):
        self._pending += data
        whole = len(self._pending) // RECORD_SIZE * RECORD_SIZE
        records = [self._pending[i:i + RECORD_SIZE] for i in range(0, whole, RECORD_SIZE)]
        self._pending = self._pending[whole:]
        return records

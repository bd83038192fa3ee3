"""Items of a manifest written by tools/make-training-data."""

import csv
import os

# The report's noise columns and the noises of tools/make-training-data in
# each ("babble" is the single six-talker babble of older data folders).
GROUPS = {
    "white": ("white",),
    "pink": ("pink",),
    "brown": ("brown",),
    "babble": ("babble", "babble3", "babble6", "babble12"),
    "hum + fan": ("hum", "fan", "motor"),
    "music + slams": ("music", "slams", "steps"),
}


def parse_ranges(text):
    """'b-e,b-e' sample ranges as (begin, end) pairs."""
    ranges = []
    for part in text.split(","):
        if part:
            begin, end = part.split("-")
            ranges.append((int(begin), int(end)))
    return ranges


def read(path, subset):
    """Mixtures of one set ('train' or 'heldout'), paths made absolute."""
    base = os.path.dirname(os.path.abspath(path))
    items = []
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["set"] != subset:
                continue
            items.append({
                "mix": os.path.join(base, row["mix"]),
                "clean": os.path.join(base, row["clean"]),
                "noise": row["noise"],
                "snr": int(float(row["snr_db"])),
                "ranges": parse_ranges(row["speech_samples"]),
            })
    return items

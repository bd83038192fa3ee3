#!/usr/bin/env python3
"""ROS-node simulator for the bridge.

Starts the bridge with pipes on its standard input and output, writes
"play_sound_on" and "play_sound_off" on a schedule, reads the frame-sync
records the bridge writes to standard output and saves one WAV per utterance
(the records between a start and an end mark). Standard library only.
"""

import argparse
import fcntl
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records  # noqa: E402


def shared_log():
    """A log file for a child's standard error. The child shares its offset
    with this file object, so it writes in append mode: the test's own seeks
    and truncations must never make it write over lines already there."""
    log = tempfile.TemporaryFile()
    flags = fcntl.fcntl(log.fileno(), fcntl.F_GETFL)
    fcntl.fcntl(log.fileno(), fcntl.F_SETFL, flags | os.O_APPEND)
    return log


class RosNode:
    """The bridge as a child process and the records it hands over."""

    def __init__(self, command, cwd=None, stderr=None):
        self.process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=stderr)
        self.records = []  # (seconds since start, little-endian record)
        self.closed = threading.Event()
        self._lock = threading.Lock()
        self.t0 = time.monotonic()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        splitter = records.RecordSplitter()
        stream = self.process.stdout
        while True:
            chunk = os.read(stream.fileno(), 65536)
            if not chunk:
                break
            now = time.monotonic() - self.t0
            for record in splitter.feed(chunk):
                with self._lock:
                    self.records.append((now, record))
        self.closed.set()

    def idle_for(self):
        """Seconds since the last record, or 0 before the first."""
        with self._lock:
            if not self.records:
                return 0.0
            return time.monotonic() - self.t0 - self.records[-1][0]

    def snapshot(self):
        with self._lock:
            return list(self.records)

    def say(self, word):
        """Writes one play-sound word with a line feed; False when the bridge is gone."""
        try:
            self.process.stdin.write(word.encode("ascii") + b"\n")
            self.process.stdin.flush()
            return True
        except (BrokenPipeError, ValueError):
            return False

    def close_input(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def stop(self, timeout=10.0):
        """Ends the bridge: end of input first, then an interrupt, then a kill.

        Returns its exit status, or None when it had to be killed."""
        self.close_input()
        status = None
        for action in (None, signal.SIGINT, signal.SIGKILL):
            if action is not None and self.process.poll() is None:
                self.process.send_signal(action)
            try:
                status = self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                continue
            if action == signal.SIGKILL:
                status = None
            break
        self._reader.join(timeout)
        if not self._reader.is_alive():
            self.process.stdout.close()
        return status


def utterances(record_list):
    """The sample lists of the records between each start and end mark."""
    found, current = [], None
    for _, record in record_list:
        kind = records.header(record)
        if kind == records.START:
            current = []
        elif kind == records.END and current is not None:
            found.append(current)
            current = None
        elif kind == records.DATA and current is not None:
            current.extend(records.samples(record))
    return found


def parse_event(text):
    when, state = text.split(":", 1)
    if state not in ("on", "off"):
        raise argparse.ArgumentTypeError("play sound state must be on or off")
    return float(when), "play_sound_" + state


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", required=True, help="folder for the utterance WAVs")
    parser.add_argument("--play-sound", type=parse_event, action="append", default=[],
                        metavar="SECONDS:on|off", help="play-sound word at that time after start")
    parser.add_argument("--idle-stop", type=float, default=0.0, metavar="SECONDS",
                        help="stop the bridge once records have come and none for this long "
                        "(not counting while play sound is on)")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--cwd", help="folder to start the bridge in")
    parser.add_argument("--summary", help="write the summary as JSON to this file")
    parser.add_argument("command", nargs=argparse.REMAINDER, help="-- bridge command line")
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("give the bridge's command line after --")

    stop_requested = []
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop_requested.append(True))
    os.makedirs(args.out_dir, exist_ok=True)
    node = RosNode(command, cwd=args.cwd)
    events = sorted(args.play_sound)
    start = time.monotonic()
    # While the robot plays sound the bridge hands nothing over by design:
    # that quiet, and the time just after it, do not count as idle.
    playing, resumed = False, None
    try:
        while time.monotonic() - start < args.timeout and node.process.poll() is None:
            now = time.monotonic() - start
            while events and events[0][0] <= now:
                word = events.pop(0)[1]
                node.say(word)
                playing = word == "play_sound_on"
                resumed = None if playing else time.monotonic()
            idle = node.idle_for()
            if resumed is not None:
                idle = min(idle, time.monotonic() - resumed)
            if stop_requested or (args.idle_stop > 0 and not playing and idle > args.idle_stop):
                break
            time.sleep(0.02)
    finally:
        status = node.stop(timeout=2.0)
    found = utterances(node.snapshot())
    for number, samples in enumerate(found, 1):
        records.write_wav(os.path.join(args.out_dir, "utterance_%03d.wav" % number), samples)
    summary = {
        "records_received": len(node.records),
        "utterances": len(found),
        "utterance_seconds": [round(len(s) / records.RATE, 2) for s in found],
        "bridge_status": status,
    }
    text = json.dumps(summary)
    print(text)
    if args.summary:
        with open(args.summary, "w") as out:
            out.write(text + "\n")
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""How long a long sound data packet holds back the EPD_OFF behind it.

Starts Brevan with both engines against the speech-service and ROS-node
simulators on loopback, writes "DATA <n>" with n payload bytes and then
"EPD_OFF" on the sound connection in one go, and measures the time from that
write to the bridge's log line for EPD_OFF; once with the data connection
idle, once while records stream at real time. Prints one line per case.

Run from the repository root:
  bridge/e2e/sound_packet_delay.py --brevan build/bridge/src/Brevan --kavrel build/engine/Kavrel
"""

import argparse
import os
import select
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "sim"))
import records  # noqa: E402
import speech_service  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge_e2e_test import free_port  # noqa: E402


class Bridge:
    """Brevan with its standard error read line by line, each line timed."""

    def __init__(self, brevan, kavrel, sound_port, data_port):
        command = [brevan, "-b", kavrel, "-m", "data/settings/Kavrel.mmse.ini",
                   "-v", "data/settings/Kavrel.vad.ini", "-c", str(sound_port),
                   "-s", str(data_port)]
        self.process = subprocess.Popen(command, cwd=ROOT, stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), line.decode("utf-8", "replace")))

    def first_time(self, text, after, timeout):
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                for when, line in self.lines:
                    if when >= after and text in line:
                        return when
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.001)

    def stop(self):
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def measure(args, payload, streaming):
    service = speech_service.SpeechService()
    data_port = free_port()
    bridge = Bridge(args.brevan, args.kavrel, service.sound_port, data_port)
    try:
        if not service.connect(data_port, 20):
            raise RuntimeError("the bridge did not connect")
        data = service.data
        data.setblocking(False)
        packet = b"DATA %d\n\n" % payload + bytes(payload) + b"EPD_OFF\n\n"
        written = None
        sent = 0
        start = time.monotonic()
        pending = records.pack(records.TOF) if streaming else b""
        while True:
            now = time.monotonic()
            if written is None and now >= start + 1.0:
                # The whole packet in one write, as the service would send it.
                written = time.monotonic()
                writer = threading.Thread(target=service.sound.sendall, args=(packet,))
                writer.start()
            if written is not None and bridge.first_time("epd_off", written, 0):
                break
            if now > start + args.timeout:
                break
            if streaming and not pending and now >= start + sent * 0.01:
                pending = records.pack(records.DATA)
                sent += 1
            readable, writable, _ = select.select([data], [data] if pending else [], [], 0.001)
            if readable:
                data.recv(65536)
            if writable and pending:
                pending = pending[data.send(pending):]
        logged = bridge.first_time("epd_off", written, 0)
        writer.join(args.timeout)
        return None if logged is None else logged - written
    finally:
        bridge.stop()
        service.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brevan", required=True)
    parser.add_argument("--kavrel", required=True)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--sizes", default="65536,1048576", help="payload sizes in bytes")
    args = parser.parse_args()
    args.brevan = os.path.abspath(args.brevan)
    args.kavrel = os.path.abspath(args.kavrel)
    for payload in [int(size) for size in args.sizes.split(",")]:
        for streaming in (False, True):
            delay = measure(args, payload, streaming)
            shown = "over %.0f s" % args.timeout if delay is None else "%.3f s" % delay
            print("DATA %7d bytes, data connection %-9s: EPD_OFF taken after %s"
                  % (payload, "streaming" if streaming else "idle", shown), flush=True)


if __name__ == "__main__":
    main()

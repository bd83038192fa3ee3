#!/usr/bin/env python3
"""Speech-service simulator for the bridge.

Listens on the sound port and connects to the bridge's data port, streams a
WAV file as frame-sync records (tof, data, eof; least significant byte first),
collects the suppressed records that come back (most significant byte first),
sends sound-port packets on a script and logs the end-point-detection
commands the bridge sends. Standard library only.
"""

import argparse
import json
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records  # noqa: E402

PACKETS = {
    "EPD_ON": b"EPD_ON\n\n",
    "EPD_OFF": b"EPD_OFF\n\n",
    "BEGIN": b"BEGIN\n\n",
    "END": b"END\n\n",
    "CANCEL": b"CANCEL\n\n",
    "DATA": b"DATA 640\n\n" + bytes(640),
}
RECORD_PERIOD = 0.01


def parse_packet(text):
    """'SECONDS:WORD' into (seconds, bytes)."""
    when, word = text.split(":", 1)
    if word not in PACKETS:
        raise argparse.ArgumentTypeError("unknown packet %s" % word)
    return float(when), PACKETS[word]


class SpeechService:
    """The service's two connections with the bridge, on loopback."""

    def __init__(self, sound_port=0, host="127.0.0.1"):
        self.host = host
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, sound_port))
        self.listener.listen(1)
        self.sound_port = self.listener.getsockname()[1]
        self.sound = None
        self.data = None
        self.commands = []
        self.command_bytes = b""  # everything the bridge sent on the sound connection
        self._command_bytes = b""
        self.t0 = time.monotonic()

    def accept_sound(self, timeout):
        """Waits for the bridge's sound connection; False on time-out."""
        ready, _, _ = select.select([self.listener], [], [], timeout)
        if not ready:
            return False
        if self.sound is not None:
            self.sound.close()
        self.sound, _ = self.listener.accept()
        self._command_bytes = b""
        return True

    def connect_data(self, port, timeout, receive_buffer=None):
        """Connects to the bridge's data port, retrying while it is not listening yet.

        `receive_buffer` sets the socket's receive buffer size in bytes."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if receive_buffer is not None:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            try:
                conn.connect((self.host, port))
                self.data = conn
                return True
            except OSError:
                conn.close()
                time.sleep(0.05)
        return False

    def connect(self, data_port, timeout, receive_buffer=None):
        return (self.accept_sound(timeout) and
                self.connect_data(data_port, timeout, receive_buffer))

    def send_packet(self, packet):
        self.sound.sendall(packet)

    def poll_commands(self, timeout=0.0):
        """Reads what the bridge sent on the sound connection and logs its commands."""
        if self.sound is None:
            return
        ready, _, _ = select.select([self.sound], [], [], timeout)
        if not ready:
            return
        chunk = self.sound.recv(4096)
        if not chunk:
            return
        self.command_bytes += chunk
        self._command_bytes += chunk
        while b"\n\n" in self._command_bytes:
            word, self._command_bytes = self._command_bytes.split(b"\n\n", 1)
            self.commands.append((time.monotonic() - self.t0, word.decode("ascii", "replace")))

    def stream(self, stream, realtime=True, packets=(), pad=True, max_pad=400, pad_back=20,
               window=2000, stop_after=None, until=None, settle=1.0, timeout=60.0):
        """Sends the records and collects what comes back.

        With `pad`, silence follows the stream (a new tof, then data records)
        until the whole stream has come back: a live service never stops
        sending, and the bridge holds the newest records back. The stream's
        own eof need not come back (the engines' outputs are lined up by
        count, and each engine keeps its last frames), so the stream counts as
        back once `pad_back` records more than it holds have returned.
        With `stop_after`, it stops once that many records have come back,
        leaving the rest unsent and unread; with `until`, once
        until(received) is true. Once everything is sent it waits for more
        records until none came for `settle` seconds.
        Returns a dict with the records sent (a record whose sending began
        counts), the records received (each a (seconds, bytes) pair, most
        significant byte first), the send times, whether it stopped on
        `until`, and the bytes of a record left half sent ("unsent").
        """
        self.data.setblocking(False)
        splitter = records.RecordSplitter()
        received, send_times = [], []
        pending = b""
        packets = sorted(packets)
        padded = 0
        back = False
        stopped = False
        start = time.monotonic()
        deadline = start + timeout
        while time.monotonic() < deadline and not back:
            now = time.monotonic()
            while packets and packets[0][0] <= now - start:
                self.send_packet(packets.pop(0)[1])
            index = len(send_times)
            if realtime:
                due = now >= start + index * RECORD_PERIOD
            else:
                # A bounded number in flight: the bridge's pace, not the socket
                # buffers, decides, and the latency stays that of the bridge.
                due = index - len(received) < window
            if not pending and due:
                if index < len(stream):
                    pending = stream[index]
                elif pad and padded < max_pad:
                    pending = records.pack(records.TOF if padded == 0 else records.DATA)
                    padded += 1
                if pending:
                    send_times.append(now)
            wait = 0.05 if not pending else 0.0
            more = len(send_times) < len(stream) or (pad and padded < max_pad)
            if realtime and not pending and more:
                wait = min(wait, max(0.0, start + len(send_times) * RECORD_PERIOD - now))
            sources = [self.data] + ([self.sound] if self.sound is not None else [])
            readable, writable, _ = select.select(
                sources, [self.data] if pending else [], [], wait)
            if self.sound in readable:
                self.poll_commands()
            if self.data in readable:
                try:
                    chunk = self.data.recv(65536)
                except ConnectionResetError:
                    chunk = b""
                if not chunk:
                    break
                for record in splitter.feed(chunk):
                    received.append((time.monotonic() - start, record))
                back = pad and len(received) >= len(stream) + pad_back
                if stop_after is not None and len(received) >= stop_after:
                    break
                if until is not None and until(received):
                    stopped = True
                    break
            if self.data in writable and pending:
                try:
                    sent = self.data.send(pending)
                except (BrokenPipeError, ConnectionResetError):
                    break
                pending = pending[sent:]
            more = len(send_times) < len(stream) or (pad and padded < max_pad)
            if not more and not pending and not packets and received:
                # Nothing more to send: wait a little for the last records.
                # Until the first record is back the engines may still be
                # starting (slow on a loaded machine): wait up to the timeout.
                last = max([send_times[-1]] + [start + t for t, _ in received[-1:]])
                if time.monotonic() - last > settle:
                    break
        self.data.setblocking(True)
        return {"start": start, "sent": len(send_times), "stream": len(stream), "received": received,
                "send_times": [t - start for t in send_times], "complete": back or not pad,
                "stopped": stopped, "unsent": pending}

    def close_data(self, drain=0.3):
        """Closes the data connection, after reading until the bridge has been
        quiet for `drain` seconds (at most ten times that), so that the close is
        an orderly end of stream and not a reset."""
        if self.data is not None:
            deadline = time.monotonic() + 10 * drain
            while drain > 0 and time.monotonic() < deadline:
                ready, _, _ = select.select([self.data], [], [], drain)
                try:
                    if not ready or not self.data.recv(65536):
                        break
                except OSError:
                    break
            self.data.close()
            self.data = None

    def close(self):
        self.close_data()
        if self.sound is not None:
            self.sound.close()
            self.sound = None
        self.listener.close()


def suppressed_samples(received, count):
    """The samples of the data records returned for the stream, at most `count` records."""
    out, inside = [], False
    for _, record in received:
        kind = records.header(record, big_endian=True)
        if kind == records.TOF:
            inside = True
        elif kind == records.DATA and inside:
            out.extend(records.samples(record, big_endian=True))
    return out[:count * records.SAMPLES]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data-port", type=int, required=True, help="the bridge's data port")
    parser.add_argument("--sound-port", type=int, default=5002, help="sound port to listen on")
    parser.add_argument("--wav", required=True, help="16 kHz 16-bit mono input")
    parser.add_argument("--out", help="WAV file for the suppressed audio")
    parser.add_argument("--out-stream", help="file for the suppressed audio as a frame-sync "
                        "stream (tof, data, eof; least significant byte first)")
    parser.add_argument("--fast", action="store_true", help="as fast as the bridge takes records")
    parser.add_argument("--packet", type=parse_packet, action="append", default=[],
                        metavar="SECONDS:WORD", help="sound packet to send (EPD_ON, EPD_OFF, "
                        "BEGIN, END, CANCEL, DATA) at that time after the stream starts")
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--quiet-end", type=float, default=1.0, metavar="SECONDS",
                        help="once all is sent, stop after this long with nothing back")
    parser.add_argument("--summary", help="write the summary as JSON to this file")
    args = parser.parse_args()

    service = SpeechService(args.sound_port)
    try:
        if not service.connect(args.data_port, args.timeout):
            print("speech service: the bridge did not connect", file=sys.stderr)
            return 1
        samples = records.read_wav(args.wav)
        started = time.monotonic()
        result = service.stream(records.stream_records(samples), realtime=not args.fast,
                                packets=args.packet, timeout=args.timeout, settle=args.quiet_end)
        # Until as many records as the stream holds came back: what follows is
        # silence sent only to push the stream's end through the bridge.
        back = result["received"][:result["stream"]]
        elapsed = back[-1][0] if back else time.monotonic() - started
        service.poll_commands(0.2)
        suppressed = suppressed_samples(result["received"], result["stream"] - 2)
        if args.out:
            records.write_wav(args.out, suppressed)
        if args.out_stream:
            with open(args.out_stream, "wb") as out:
                out.write(b"".join(records.stream_records(suppressed)))
        summary = {
            "records_sent": result["sent"],
            "stream_records": result["stream"],
            "records_received": len(result["received"]),
            "suppressed_seconds": len(suppressed) / records.RATE,
            "audio_seconds": len(samples) / records.RATE,
            "stream_seconds": elapsed,
            "complete": result["complete"],
            "commands": [word for _, word in service.commands],
        }
        for when, word in service.commands:
            print("speech service: %.2f s: %s" % (when, word), file=sys.stderr)
        text = json.dumps(summary)
        print(text)
        if args.summary:
            with open(args.summary, "w") as out:
                out.write(text + "\n")
        return 0 if result["received"] else 1
    finally:
        service.close()


if __name__ == "__main__":
    sys.exit(main())

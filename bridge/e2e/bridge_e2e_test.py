#!/usr/bin/env python3
"""End-to-end tests of Brevan with both engines and both simulators on loopback.

Run: bridge_e2e_test.py --brevan PATH --kavrel PATH --root REPO [unittest arguments]
Every process is started with a bounded life and stopped in tearDown. Each
test waits for the state it needs (a line logged, a command received, records
back), with bounds generous enough for a loaded machine, never for a fixed time.
"""

import argparse
import math
import os
import random
import select
import signal
import socket
import subprocess
import sys
import time
import unittest

CONFIG = {}
# The bound of every wait: far above what any step takes, so that only a
# hang, never a loaded machine, runs into it.
BOUND = 60
# Quiet time after which a stream that sent everything counts as finished.
SETTLE = 5.0
# A lost data connection is reported by whichever the bridge meets first: a
# failing write back, a failing (reset) read, or the end of the stream. Each
# is a correct report.
CONNECTION_LOST = ["[VoiceServerError] Data connector %s.\n" % what
                   for what in ("write failed", "read failed", "closed by peer")]


def load_simulators(root):
    sys.path.insert(0, os.path.join(root, "tools", "sim"))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_signal(records_module, data_records=300, seed=7):
    """Quiet noise, a second of a voiced-like tone, quiet noise again."""
    rng = random.Random(seed)
    samples = []
    for i in range(data_records * records_module.SAMPLES):
        loud = data_records // 3 * records_module.SAMPLES <= i < 2 * data_records // 3 * records_module.SAMPLES
        tone = 4000 * math.sin(2 * math.pi * 220 * i / 16000) + 2000 * math.sin(2 * math.pi * 660 * i / 16000)
        samples.append(int((tone if loud else 0) + rng.gauss(0, 60)))
    return samples


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def children(pid):
    """Pids of the live (not zombie) and zombie children of `pid`: (live, zombies)."""
    live, zombies = [], []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            (zombies if fields[0] == "Z" else live).append(int(entry))
    return live, zombies


def engine_pid(bridge_pid, settings_word):
    for pid in children(bridge_pid)[0]:
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                if settings_word.encode() in cmdline.read():
                    return pid
        except OSError:
            pass
    return None


def alive(pid):
    try:
        os.kill(pid, 0)
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (ProcessLookupError, FileNotFoundError):
        return False


def wchan(pid):
    """The kernel function the process sleeps in, or "" when unknown."""
    try:
        with open("/proc/%d/wchan" % pid) as where:
            return where.read().strip()
    except OSError:
        return ""


# Where a process sleeps when a write blocks: on a socket, on a pipe.
BLOCKED_WRITES = ("wait_woken", "sk_stream_wait_memory", "pipe_write", "anon_pipe_write")


def is_mark(record, rec):
    return rec.header(record, big_endian=True) in (rec.START, rec.END)


class BridgeTestCase(unittest.TestCase):
    """One bridge with its engines, a speech service and a ROS node per test."""

    def setUp(self):
        import records
        import ros_node
        import speech_service
        self.records = records
        self.ros_node = ros_node
        self.speech_service = speech_service
        self.service = speech_service.SpeechService()
        self.data_port = free_port()
        self.log = ros_node.shared_log()
        self.node = None
        self.engines_seen = set()

    def start_bridge(self, sound_port=None, connect=True, receive_buffer=None,
                     mmse="data/settings/Kavrel.mmse.ini", ipaddr="127.0.0.1"):
        command = [CONFIG["brevan"], "-b", CONFIG["kavrel"], "-i", ipaddr,
                   "-m", mmse, "-v", "data/settings/Kavrel.vad.ini",
                   "-c", str(sound_port or self.service.sound_port), "-s", str(self.data_port)]
        self.node = self.ros_node.RosNode(command, cwd=CONFIG["root"], stderr=self.log)
        self.pid = self.node.process.pid
        if connect:
            self.assertTrue(self.service.connect(self.data_port, BOUND, receive_buffer),
                            self.stderr())
            self.assertTrue(wait_until(lambda: "[Connected]" in self.stderr(), BOUND),
                            self.stderr())
            self.assertTrue(wait_until(self.engines_up, BOUND), self.stderr())
            self.assertTrue(wait_until(lambda: self.engines_ready(1), BOUND), self.stderr())

    def engines_ready(self, lives):
        """Both engines of the first `lives` lives of the bridge have read their
        settings: a stream sent earlier may meet a silence long enough for the
        service simulator to give up."""
        return self.stderr().count("Initialization is complete.") >= 2 * lives

    def engines_up(self):
        engines = [engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")]
        self.engines_seen.update(pid for pid in engines if pid is not None)
        return None not in engines

    def stderr(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def tearDown(self):
        if self.node is not None:
            self.stop_bridge()
        self.service.close()
        self.log.close()

    def stop_bridge(self):
        """Ends the bridge and makes sure no engine it started outlives the test."""
        if self.node.process.poll() is None:
            self.engines_up()  # notes the engines running now
        self.node.stop(timeout=10)
        # The engines end with the bridge; any that did not is killed.
        left = [pid for pid in self.engines_seen if alive(pid)]
        if left and not wait_until(lambda: not [pid for pid in left if alive(pid)], BOUND):
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.engines_seen = set()

    def restart_service(self):
        """Ends the bridge of the previous subtest and starts with a new service."""
        if self.node is not None:
            self.stop_bridge()
            self.service.close()
            self.service = self.speech_service.SpeechService()
            self.log.truncate(0)

    def stream(self, data_records=300, **options):
        samples = test_signal(self.records, data_records)
        stream = self.records.stream_records(samples)
        options.setdefault("settle", SETTLE)
        return stream, self.service.stream(stream, **options)

    def wait_exit(self, timeout=BOUND):
        try:
            return self.node.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the bridge did not end:\n" + self.stderr())

    def expect_commands(self, expected):
        """Reads the sound connection until the bridge has sent `expected` (or more)."""
        def arrived():
            self.service.poll_commands(0.05)
            return len(self.service.command_bytes) >= len(expected)
        wait_until(arrived, BOUND, step=0)
        self.assertEqual(self.service.command_bytes, expected, self.stderr())


def run_engine(settings, data):
    result = subprocess.run([CONFIG["kavrel"], settings], input=data, cwd=CONFIG["root"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=4 * BOUND,
                            check=True)
    return result.stdout


class RoundTripTest(BridgeTestCase):
    """Both outputs of one stream against the engines run on their own."""

    def expected_outputs(self, stream):
        rec = self.records
        mmse = run_engine("data/settings/Kavrel.mmse.ini", b"".join(stream))
        vad = run_engine("data/settings/Kavrel.vad.ini", mmse)
        mmse_records = [mmse[i:i + rec.RECORD_SIZE] for i in range(0, len(mmse), rec.RECORD_SIZE)]
        vad_headers = [rec.header(vad[i:i + 104]) for i in range(0, len(vad), 104)]
        # Lined up by count: each voice-activity data, tof or eof record takes the
        # next suppressed and input record; each mark puts a silent mark into both.
        to_service, to_ros, taken = [], [], 0
        for kind in vad_headers:
            if kind in (rec.START, rec.END):
                to_service.append(rec.pack(kind))
                to_ros.append(rec.pack(kind))
            else:
                to_service.append(mmse_records[taken])
                to_ros.append(stream[taken])
                taken += 1
        return to_service, to_ros

    def test_suppressed_and_utterance_records(self):
        rec = self.records
        self.start_bridge()
        stream, result = self.stream(realtime=False, timeout=4 * BOUND)
        self.assertTrue(result["complete"], self.stderr())
        to_service, to_ros = self.expected_outputs(stream)

        # Suppressed records come back in order, most significant byte first.
        back = [r for _, r in result["received"]]
        self.assertGreaterEqual(len(back), len(to_service))
        for index, expected in enumerate(to_service):
            swapped = rec.pack(rec.header(expected), rec.samples(expected), big_endian=True)
            self.assertEqual(back[index], swapped, "suppressed record %d" % index)
        self.assertGreaterEqual(sum(rec.header(r) == rec.DATA for r in to_service), len(stream) - 8)

        # The unprocessed input reaches the ROS node unchanged, cut by start and end.
        self.assertTrue(wait_until(lambda: len(self.node.snapshot()) >= len(to_ros), BOUND))
        got = [r for _, r in self.node.snapshot()]
        self.assertEqual(got[:len(to_ros)], to_ros)
        marks = [rec.header(r) for r in to_ros if rec.header(r) in (rec.START, rec.END)]
        self.assertEqual(marks[:2], [rec.START, rec.END])
        self.assertEqual(len(self.ros_node.utterances(self.node.snapshot())), marks.count(rec.END))

    def test_record_arriving_in_pieces(self):
        # A record cut in two and a pause longer than the read wait in between
        # must reach the engines whole: the records after it stay in step.
        rec = self.records
        self.start_bridge()
        stream = rec.stream_records(test_signal(rec, 60))
        to_service, _ = self.expected_outputs(stream)
        head = b"".join(stream[:5])
        self.service.data.sendall(head + stream[5][:100])
        time.sleep(0.3)  # the pause under test, not a wait
        self.service.data.sendall(stream[5][100:])
        result = self.service.stream(stream[6:], realtime=False, settle=SETTLE, timeout=4 * BOUND)
        self.assertTrue(result["complete"] or len(result["received"]) >= len(to_service))
        back = [r for _, r in result["received"]]
        for index, expected in enumerate(to_service):
            swapped = rec.pack(rec.header(expected), rec.samples(expected), big_endian=True)
            self.assertEqual(back[index], swapped, "suppressed record %d" % index)


class PlaySoundTest(BridgeTestCase):
    def test_play_sound_switches_epd_and_stops_ros_records(self):
        # Each switch is made and seen before the records it is about are
        # sent, so what must be held back and what must pass follows from the
        # order of events, not from when they happened.
        rec = self.records
        self.start_bridge()
        stream = rec.stream_records(test_signal(rec, 600))
        part_a, part_b, part_c = stream[:120], stream[120:250], stream[250:]
        received = []

        def handed_out():
            # Records come back in the order sent, one suppressed record for
            # each input record handed out (to the ROS node or dropped), plus
            # marks.
            return len([r for _, r in received if not is_mark(r, rec)])

        self.service.data.sendall(b"".join(part_a))
        self.assertTrue(self.node.say("play_sound_on"))
        self.expect_commands(b"epdoff\n\n")

        # Sent after the bridge switched: none of part B may reach the ROS
        # node, while its suppressed records keep coming back. The records of
        # part C sent meanwhile push the last ones of part B through.
        result = self.service.stream(
            part_b + part_c, realtime=False, pad=False, window=40, settle=SETTLE,
            until=lambda got: handed_out() + len([r for _, r in got if not is_mark(r, rec)])
            >= len(part_a) + len(part_b), timeout=4 * BOUND)
        received += result["received"]
        self.assertTrue(result["stopped"], "part B did not come back:\n" + self.stderr())
        self.assertGreaterEqual(handed_out(), len(part_a) + len(part_b))
        c_started = result["sent"] - len(part_b)

        self.assertTrue(self.node.say("play_sound_off"))
        self.expect_commands(b"epdoff\n\nepdon\n\n")

        # Sent after the bridge switched back: each reaches the ROS node. The
        # silence that follows pushes them through. The stream's last records
        # are left out: at its eof the engines keep their last frames, so the
        # count of what came back no longer tells which input was handed out.
        rest = part_c[c_started:]
        unsent = [result["unsent"]] if result["unsent"] else []
        kept_at_end = 12
        passed = rest[:-kept_at_end]
        result = self.service.stream(
            unsent + rest, realtime=False, pad_back=400, settle=SETTLE,
            until=lambda got: handed_out() + len([r for _, r in got if not is_mark(r, rec)])
            >= len(stream) - kept_at_end, timeout=4 * BOUND)
        received += result["received"]
        self.assertTrue(result["stopped"], "part C did not come back:\n" + self.stderr())
        self.assertGreater(len(passed), 100)

        def ros_records():
            return {r for _, r in self.node.snapshot()}
        ros = ros_records()
        self.assertEqual([i for i, r in enumerate(part_b) if r in ros], [],
                         "records of part B reached the ROS node")
        self.assertTrue(wait_until(lambda: set(passed) <= ros_records(), BOUND),
                        "records to the ROS node resume")
        self.assertEqual(self.service.command_bytes, b"epdoff\n\nepdon\n\n")


class ConnectionLossTest(BridgeTestCase):
    def connection_lost(self):
        return any(report in self.stderr() for report in CONNECTION_LOST)

    def reconnect_and_stream(self, old_engines):
        # A fresh application: new engines, a new sound connection, a new accept.
        self.assertTrue(self.service.connect(self.data_port, BOUND), self.stderr())
        self.assertTrue(wait_until(self.engines_up, BOUND))
        self.assertTrue(wait_until(lambda: self.engines_ready(2), BOUND), self.stderr())
        new_engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
        self.assertFalse(new_engines & old_engines)
        self.assertFalse([pid for pid in old_engines if alive(pid)])
        _, result = self.stream(data_records=50, realtime=False, timeout=4 * BOUND)
        self.assertGreater(len(result["received"]), 40, self.stderr())

    def test_write_failure_after_service_resets(self):
        self.start_bridge()
        engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
        # Stop with many records unread on both sides: the close resets the
        # connection while the bridge still has records to read and answer.
        _, result = self.stream(data_records=1500, realtime=False, stop_after=100,
                                timeout=4 * BOUND)
        self.assertGreaterEqual(len(result["received"]), 100)
        self.service.close_data(drain=0)
        self.assertTrue(wait_until(self.connection_lost, BOUND), self.stderr())
        self.reconnect_and_stream(engines)

    def test_orderly_close_noticed_without_traffic(self):
        # Once everything sent has come back and the service closes, nothing
        # more is written back: the bridge must notice the close by itself.
        self.start_bridge()
        engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
        _, result = self.stream(data_records=50, realtime=False, timeout=4 * BOUND)
        self.assertTrue(result["complete"], self.stderr())
        self.service.close_data(drain=1.0)
        self.assertTrue(wait_until(self.connection_lost, BOUND), self.stderr())
        self.reconnect_and_stream(engines)


class SoundConnectionTest(BridgeTestCase):
    def wait_commands(self, count, timeout=BOUND):
        def arrived():
            self.service.poll_commands()
            return len(self.service.commands) >= count
        return wait_until(arrived, timeout)

    def test_closed_sound_connection_rebuilds_and_resends_play_state(self):
        self.start_bridge()
        engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
        self.node.say("play_sound_on")
        self.assertTrue(self.wait_commands(1), self.stderr())
        self.assertEqual([word for _, word in self.service.commands], ["epdoff"])

        # The service closes the sound connection and sends nothing more: the
        # bridge notices the end of the connection itself, with no write of
        # its own to fail, and starts over.
        self.service.sound.close()
        self.service.sound = None
        self.assertTrue(wait_until(
            lambda: "[SoundClientError] Sound client connection closed by peer.\n" in self.stderr(),
            BOUND), self.stderr())
        self.service.close_data(drain=0)
        self.assertTrue(self.service.connect(self.data_port, BOUND), self.stderr())
        self.assertTrue(wait_until(self.engines_up, BOUND), self.stderr())
        self.assertFalse({engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")} & engines)

        # The robot still plays sound: the new connection is told so.
        self.assertTrue(self.wait_commands(2), self.stderr())
        self.assertEqual([word for _, word in self.service.commands], ["epdoff", "epdoff"])
        # And the state still follows the ROS node.
        self.node.say("play_sound_off")
        self.assertTrue(self.wait_commands(3), self.stderr())
        self.assertEqual(self.service.commands[2][1], "epdon")

    def test_long_sound_data_does_not_hold_back_epd_off(self):
        # Tagged records go out at real time while a 1 MiB sound data packet
        # and EPD_OFF behind it are written on the sound connection. Once the
        # last byte of the packets is handed to the socket, the bridge must
        # take them within a few passes: records sent after that point must
        # not reach the ROS node (end-point detection is off). The packets go
        # out once the first utterance's records reach the ROS node, so that
        # slow engines (sanitizer builds on a loaded machine) cannot leave
        # them all behind the packets.
        rec = self.records
        self.start_bridge()
        payload = 1 << 20
        sound_bytes = b"DATA %d\n\n" % payload + bytes(payload) + b"EPD_OFF\n\n"
        packet_from, after_packet = 60, 200
        data, sound = self.service.data, self.service.sound
        data.setblocking(False)
        sound.setblocking(False)
        samples = test_signal(rec, 1000)
        outgoing = [rec.pack(rec.TOF)]
        pending, sent, handed_over, splitter, back = b"", 0, None, rec.RecordSplitter(), 0
        reached_node = False
        start = time.monotonic()
        deadline = start + 90
        while time.monotonic() < deadline:
            if handed_over is not None and sent >= handed_over + after_packet:
                break
            if not pending and time.monotonic() >= start + sent * 0.01:
                tagged = [sent] + samples[sent * rec.SAMPLES + 1:(sent + 1) * rec.SAMPLES]
                pending = outgoing[0] if sent == 0 else rec.pack(rec.DATA, tagged)
                sent += 1
            if sent >= packet_from and not reached_node:
                reached_node = any(rec.header(r) == rec.DATA for _, r in self.node.snapshot())
            if reached_node and sound_bytes:
                try:
                    sound_bytes = sound_bytes[sound.send(sound_bytes):]
                except BlockingIOError:
                    pass
                if not sound_bytes:
                    handed_over = sent
            readable, writable, _ = select.select([data], [data] if pending else [], [], 0.002)
            if readable:
                chunk = data.recv(65536)
                self.assertTrue(chunk, self.stderr())
                back += len(splitter.feed(chunk))
            if writable and pending:
                pending = pending[data.send(pending):]
        data.setblocking(True)
        sound.setblocking(True)
        self.assertTrue(reached_node, "no record reached the ROS node:\n" + self.stderr())
        self.assertIsNotNone(handed_over, "the bridge did not take the sound packets")
        self.assertGreater(back, 0)

        tags = [rec.samples(r)[0] for _, r in self.node.snapshot() if rec.header(r) == rec.DATA]
        # Records reached the ROS node before the packets ...
        self.assertTrue([t for t in tags if t < handed_over], tags)
        # ... and hardly any of those sent after the packets were in.
        late = [t for t in tags if t >= handed_over]
        self.assertLessEqual(len(late), 20, "records sent after the packets reached the ROS node: "
                             "%d of %d" % (len(late), after_packet))
        self.assertTrue(wait_until(
            lambda: "receive sound client packet : epd_off." in self.stderr(), BOUND),
            self.stderr())


class DataConnectionTest(BridgeTestCase):
    def test_silent_client_gives_way_to_the_service(self):
        # A client takes the data port first and never sends; the service
        # connects behind it and must be served once that client has been
        # silent for 5 seconds, on the same bridge and engines.
        self.start_bridge(connect=False)
        self.assertTrue(self.service.accept_sound(20), self.stderr())
        intruder = self.speech_service.SpeechService()
        try:
            self.assertTrue(intruder.connect_data(self.data_port, BOUND), self.stderr())
            self.assertTrue(wait_until(lambda: "[Connected]" in self.stderr(), BOUND),
                            self.stderr())
            self.assertTrue(wait_until(self.engines_up, BOUND), self.stderr())
            self.assertTrue(wait_until(lambda: self.engines_ready(1), BOUND), self.stderr())
            engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
            self.assertTrue(self.service.connect_data(self.data_port, BOUND), self.stderr())
            self.assertTrue(wait_until(
                lambda: "a waiting connection replaces it." in self.stderr(), BOUND), self.stderr())
            _, result = self.stream(data_records=100, realtime=False, timeout=4 * BOUND)
            self.assertGreater(len(result["received"]), 90, self.stderr())
            # The silent client was hung up on; nothing had reached the engines.
            intruder.data.settimeout(BOUND)
            self.assertEqual(intruder.data.recv(1), b"")
            self.assertEqual({engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}, engines)
            self.assertNotIn("Error]", self.stderr())
        finally:
            intruder.close()

    def test_connection_that_went_silent_gives_way_with_new_engines(self):
        # A service that streamed and then went silent without closing (a
        # dead host, say): the service that connects next is served on new
        # engines, and gets back only its own records.
        self.start_bridge()
        engines = {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")}
        _, first = self.stream(data_records=50, realtime=False, pad=False, timeout=4 * BOUND)
        self.assertTrue(first["received"], self.stderr())
        old = self.service.data
        self.service.data = None
        try:
            self.assertTrue(self.service.connect_data(self.data_port, BOUND), self.stderr())
            self.assertTrue(wait_until(
                lambda: "a waiting connection replaces it." in self.stderr(), BOUND), self.stderr())
            self.assertTrue(wait_until(
                lambda: (self.engines_up() and not
                         {engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")} & engines),
                BOUND), self.stderr())
            self.assertTrue(wait_until(lambda: self.engines_ready(2), BOUND), self.stderr())
            rec = self.records
            stream, result = self.stream(data_records=100, realtime=False, timeout=4 * BOUND)
            back = [r for _, r in result["received"]]
            self.assertGreater(len(back), 90, self.stderr())
            # The first record back is the new stream's tof, not a leftover.
            self.assertEqual(rec.header(back[0], big_endian=True), rec.TOF)
            old.settimeout(BOUND)
            while old.recv(65536):
                pass
        finally:
            old.close()


class EndingTest(BridgeTestCase):
    def assert_engines_gone(self, engines):
        # The bridge stops and reaps its engines before it ends.
        self.assertFalse([pid for pid in engines if pid is not None and alive(pid)])

    def test_end_of_standard_input(self):
        self.start_bridge()
        engines = [engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")]
        self.stream(data_records=50, realtime=False, timeout=4 * BOUND)
        self.node.close_input()
        self.assertEqual(self.wait_exit(), 0)
        self.assertIn("[ROSConnectorError] ROS connector read failed.\n", self.stderr())
        self.assertIn("ERROR: Terminate application.", self.stderr())
        self.assert_engines_gone(engines)

    def fill_until_bridge_blocks(self):
        # The service sends but stops reading: the bridge ends up blocked
        # writing suppressed records back. That is the case once the service
        # cannot send any more and the bridge sleeps in a write: to the
        # service, or (when the engines are slower than the stream, as the
        # sanitizer's are) to an engine, before its send buffer is full.
        # On loopback the bridge's send buffer grows to megabytes, and slow
        # engines (sanitizer builds on a loaded machine, restarted at every
        # noise-model renewal) fill it at a few hundred records a second: the
        # bound is a long one, reached only on such a machine.
        data = self.service.data
        data.sendall(self.records.pack(self.records.TOF))
        data.setblocking(False)
        record = self.records.pack(self.records.DATA)
        pending = record
        deadline = time.monotonic() + 5 * BOUND
        blocked = False
        while not blocked and time.monotonic() < deadline:
            try:
                pending = pending[data.send(pending):] or record
            except BlockingIOError:
                blocked = wchan(self.pid) in BLOCKED_WRITES
                time.sleep(0.02)
        data.setblocking(True)
        self.assertTrue(blocked, "the bridge never blocked writing back:\n" + self.stderr())

    def test_interrupt(self):
        # While streaming, while blocked writing back, while pausing between
        # connection attempts (no sound port: the 5-second retry pause).
        for state in ("streaming", "blocked", "connecting"):
            with self.subTest(state=state):
                self.restart_service()
                pause_ends = None
                if state == "streaming":
                    self.start_bridge()
                    self.service.stream(self.records.stream_records(test_signal(self.records, 30)),
                                        realtime=False, pad=False, timeout=BOUND)
                elif state == "blocked":
                    self.start_bridge(receive_buffer=4096)
                    self.fill_until_bridge_blocks()
                else:
                    self.start_bridge(sound_port=free_port(), connect=False)
                    self.assertTrue(wait_until(self.engines_up, BOUND))
                    # The attempt is logged, fails at once, and the pause
                    # follows: it cannot end before 5 s after the last look
                    # that did not find the line yet.
                    deadline = time.monotonic() + BOUND
                    before = time.monotonic()
                    while "Connecting" not in self.stderr() and time.monotonic() < deadline:
                        before = time.monotonic()
                        time.sleep(0.02)
                    self.assertIn("Connecting", self.stderr())
                    pause_ends = before + 5.0
                engines = [engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")]
                self.node.process.send_signal(signal.SIGINT)
                self.assertEqual(self.wait_exit(), 0)
                if pause_ends is not None:
                    self.assertLess(time.monotonic(), pause_ends, "the pause was not cut short")
                self.assert_engines_gone(engines)
                self.assertNotIn("Terminate application.", self.stderr())
                self.assertNotIn("Error]", self.stderr())

    def test_engine_killed_from_outside(self):
        for word in ("mmse", "vad"):
            with self.subTest(engine=word):
                self.restart_service()
                self.start_bridge()
                engines = [engine_pid(self.pid, "mmse"), engine_pid(self.pid, "vad")]
                os.kill(engine_pid(self.pid, word), signal.SIGKILL)
                # Records keep coming, so the bridge meets the dead engine's pipe.
                self.stream(data_records=100, realtime=False, pad=False, timeout=BOUND)
                self.assertEqual(self.wait_exit(), 1)
                self.assertIn("[AppcontrollerError]", self.stderr())
                self.assertIn("Terminate application.", self.stderr())
                self.assert_engines_gone(engines)


class StartUpFailureTest(BridgeTestCase):
    """What ends the bridge while it waits for the speech service, and its status."""

    def test_sound_port_by_host_name(self):
        self.start_bridge(ipaddr="localhost")
        _, result = self.stream(data_records=50, realtime=False, timeout=4 * BOUND)
        self.assertGreater(len(result["received"]), 40, self.stderr())

    def test_noticed_while_waiting(self):
        # (case, engine settings, close standard input, status, text on standard error)
        cases = [
            ("input closed", "data/settings/Kavrel.mmse.ini", True, 0,
             "[ROSConnectorError] ROS connector read failed.\n"),
            ("engine cannot start", "/nonexistent.ini", False, 1,
             "[AppcontrollerError] MMSE engine has ended (exit status 1).\n"),
        ]
        # No sound port: the pause between attempts; a sound port but no data
        # connection: the wait for the service to connect.
        for case, mmse, close_input, status, text in cases:
            for waiting in ("no sound port", "no data connection"):
                with self.subTest(case=case, waiting=waiting):
                    self.restart_service()
                    sound_port = free_port() if waiting == "no sound port" else None
                    self.start_bridge(sound_port=sound_port, connect=False, mmse=mmse)
                    if close_input:
                        self.node.close_input()
                    self.assertEqual(self.wait_exit(), status, self.stderr())
                    self.assertIn(text, self.stderr())
                    self.assertIn("ERROR: Terminate application.", self.stderr())


# Tagged records: a sequence number in the first samples of every record, so
# that each record can be followed through the bridge.
TAG_DIGITS = 3  # base-128 digits, each stored as digit - 64: quieter than the noise


def tag_samples(samples, seq):
    tagged = list(samples)
    for digit in range(TAG_DIGITS):
        tagged[digit] = ((seq >> (7 * digit)) & 127) - 64
    return tagged


def tag_of(samples):
    return sum((samples[digit] + 64) << (7 * digit) for digit in range(TAG_DIGITS))


# The shipped sample in records: its three sentences, and noise-only records
# to fill the pauses with.
SENTENCES = ((98, 313), (388, 636), (710, 954))
QUIET = tuple(range(0, 95)) + tuple(range(956, 1030))


def renewal_layout(total):
    """Sample record for each of `total` records, and the spans of the sentences.

    One sentence follows every 500th record handed to the ROS node (the tof
    and two marks per sentence count too), 12, 40 or 150 records after it: a
    renewal happens on non-speech while the next utterance's onset is still in
    the delay line, inside an engine or further away."""
    order, spans = [], []
    quiet_at = [0]

    def quiet(count):
        for _ in range(count):
            order.append(QUIET[quiet_at[0] % len(QUIET)])
            quiet_at[0] += 1

    def sentence(number):
        first, last = SENTENCES[number % len(SENTENCES)]
        spans.append((len(order), len(order) + last - first))
        order.extend(range(first, last))

    quiet(100)
    sentence(0)
    block = 1
    while len(order) < total:
        # The record whose hand-over makes 500 × block, two marks per sentence.
        trigger = 500 * block - 2 - 2 * len(spans)
        quiet(max(0, trigger + (12, 40, 150)[block % 3] - len(order)))
        sentence(block)
        block += 1
    return order[:total], [span for span in spans if span[1] <= total]


def mark_places(rec, records):
    """Each mark among records, with the tag of the data record before it."""
    places, last = [], None
    for r in records:
        kind = rec.header(r)
        if kind == rec.DATA:
            last = tag_of(rec.samples(r))
        elif kind in (rec.START, rec.END):
            places.append(("start" if kind == rec.START else "end", last))
    return places


def correlation(a, b):
    dot = sum(x * y for x, y in zip(a, b))
    norm = math.sqrt(sum(x * x for x in a) * sum(y * y for y in b))
    return dot / norm if norm else 0.0


class TaggedRecordTest(BridgeTestCase):
    """Several thousand tagged records across several noise-model renewals:
    every record comes back to the service once and in order, and the ROS
    node gets every record once and in order, cut into utterances."""

    TAIL = 150  # quiet records after the checked ones, to push them through

    def tagged_stream(self, total):
        rec = self.records
        sample = rec.read_wav(os.path.join(CONFIG["root"], "data", "samples", "sample.wav"))
        sources = [sample[i:i + rec.SAMPLES] for i in range(0, len(sample) - rec.SAMPLES + 1,
                                                             rec.SAMPLES)]
        order, spans = renewal_layout(total)
        order += [QUIET[i % len(QUIET)] for i in range(self.TAIL)]
        inputs = [tag_samples(sources[source], seq) for seq, source in enumerate(order)]
        return [rec.pack(rec.TOF)] + [rec.pack(rec.DATA, s) for s in inputs], inputs, spans

    def check_run(self, total, realtime, min_renewals, timeout):
        rec = self.records
        self.start_bridge()
        stream, inputs, spans = self.tagged_stream(total)
        # A renewal pauses the bridge while the new engines start (long for
        # sanitized ones): wait for the records, not for a quiet second.
        # The delay line and the engines hold the last 20 records back: once
        # all others are back, everything has been sent.
        result = self.service.stream(
            stream, realtime=realtime, pad=False, timeout=timeout, settle=30,
            until=lambda got: data_back(rec, got) >= len(stream) - 1 - 20)
        self.assertEqual(result["sent"], len(stream), self.stderr())
        back = [r for _, r in result["received"]]
        # The ROS node's records went out in the same passes.
        wait_until(lambda: len(self.node.snapshot()) >= len(back), 10)
        ros = [r for _, r in self.node.snapshot()]

        # The ROS node: the tof, then every record once and in order, with
        # utterance marks that open and close in turn.
        ros_kinds = [rec.header(r) for r in ros]
        ros_tags = [tag_of(rec.samples(r)) for r in ros if rec.header(r) == rec.DATA]
        lost = sorted(set(range(total)) - set(ros_tags))
        repeated = len(ros_tags) - len(set(ros_tags))
        backwards = sum(1 for a, b in zip(ros_tags, ros_tags[1:]) if b <= a)
        summary = ("ROS node: %d records, %d of the first %d missing (%s), %d repeated, "
                   "%d out of order; service: %d records back, %d tof, %d eof; %d renewals"
                   % (len(ros_tags), len(lost), total, lost[:20], repeated, backwards, len(back),
                      sum(rec.header(r, True) == rec.TOF for r in back),
                      sum(rec.header(r, True) == rec.EOF for r in back),
                      self.stderr().count("renew noize model.")))
        self.assertEqual(ros_kinds[:1], [rec.TOF], summary)
        self.assertTrue(ros_tags == list(range(len(ros_tags))) and len(ros_tags) >= total,
                        summary)
        marks = [k for k in ros_kinds[1:] if k != rec.DATA]
        self.assertTrue(marks == [rec.START, rec.END] * (len(marks) // 2),
                        "%s; marks (kind, tag of the record before): %s"
                        % (summary, mark_places(rec, ros)))
        self.assertGreaterEqual(self.stderr().count("renew noize model."), min_renewals, summary)

        # The service: the same records and marks at the same places (each
        # suppressed record goes back together with its input record), and
        # each suppressed record is the one of its input: it matches that
        # input better than the records around it.
        kinds = [rec.header(r, big_endian=True) for r in back]
        self.assertTrue(kinds == ros_kinds[:len(kinds)], summary)
        self.assertGreaterEqual(len(kinds), len(ros_kinds) - self.TAIL, summary)
        matched = checked = 0
        seq = 0
        for record, kind in zip(back, kinds):
            if kind != rec.DATA:
                continue
            if seq < total:
                suppressed = rec.samples(record, big_endian=True)
                nearby = range(max(0, seq - 3), min(len(inputs), seq + 4))
                best = max(nearby, key=lambda other: correlation(suppressed, inputs[other]))
                matched += best == seq
                checked += 1
            seq += 1
        self.assertGreaterEqual(matched, 0.97 * checked, summary)

        # Each sentence lies inside one utterance, renewals or not: a renewal
        # neither cuts one in two nor loses its onset (the detector's own
        # margins at both ends aside).
        utterance, current, count = {}, None, 0
        for r in ros:
            kind = rec.header(r)
            if kind == rec.START:
                count += 1
                current = count
            elif kind == rec.END:
                current = None
            elif kind == rec.DATA:
                utterance[tag_of(rec.samples(r))] = current
        for first, last in spans:
            owners = {utterance.get(seq) for seq in range(first + 8, last - 15)}
            self.assertEqual(len(owners), 1, "sentence %d-%d: %s" % (first, last, summary))
            self.assertNotIn(None, owners, "sentence %d-%d: %s" % (first, last, summary))

    def test_at_real_time(self):
        self.check_run(3000, realtime=True, min_renewals=3, timeout=120)

    def test_as_fast_as_the_bridge_takes_them(self):
        # Sanitized engines take about ten times the CPU time.
        if CONFIG["sanitized"]:
            self.check_run(1500, realtime=False, min_renewals=2, timeout=150)
        else:
            self.check_run(5000, realtime=False, min_renewals=4, timeout=150)


def quiet_tagged(rec, count, first_seq=0):
    """`count` tagged data records of the sample's noise."""
    sample = rec.read_wav(os.path.join(CONFIG["root"], "data", "samples", "sample.wav"))
    out = []
    for seq in range(first_seq, first_seq + count):
        at = QUIET[seq % len(QUIET)] * rec.SAMPLES
        out.append(rec.pack(rec.DATA, tag_samples(sample[at:at + rec.SAMPLES], seq)))
    return out


def data_back(rec, received):
    """Data records among `received` (records, or (seconds, record) pairs)."""
    return sum(1 for r in received
               if rec.header(r[1] if isinstance(r, tuple) else r, big_endian=True) == rec.DATA)


def ros_tags(rec, ros):
    return [tag_of(rec.samples(r)) for r in ros if rec.header(r) == rec.DATA]


class BadRecordTest(BridgeTestCase):
    def test_unknown_types_are_dropped_and_the_streams_stay_in_step(self):
        rec = self.records
        self.start_bridge()
        bad = [3, 5, 8, 11, -1, 0x7fffffff]
        good = quiet_tagged(rec, 400)
        stream = [rec.pack(rec.TOF)]
        for seq, record in enumerate(good):
            if seq % 50 == 25:
                stream.append(rec.pack(bad[seq // 50 % len(bad)]))
            stream.append(record)
        result = self.service.stream(stream, realtime=False, pad=False, timeout=60, settle=30,
                                     until=lambda got: data_back(rec, got) >= 400 - 20)
        self.assertEqual(result["sent"], len(stream))
        wait_until(lambda: len(self.node.snapshot()) >= len(result["received"]), 10)
        self.assertIsNone(self.node.process.poll(), self.stderr())
        log = self.stderr()
        self.assertNotIn("Invalid header type", log)
        self.assertNotIn("Terminate application.", log)
        for seq in range(25, 400, 50):
            kind = bad[seq // 50 % len(bad)]
            self.assertEqual(log.count("WARNING: Record of unknown type %d dropped.\n" % kind),
                             sum(1 for s in range(25, 400, 50) if bad[s // 50 % len(bad)] == kind),
                             log)
        # Every good record comes back to both sides once and in order; the
        # engines keep the last few.
        tags = ros_tags(rec, [r for _, r in self.node.snapshot()])
        self.assertEqual(tags, list(range(len(tags))))
        self.assertGreaterEqual(len(tags), 370)
        back = [rec.header(r, big_endian=True) for _, r in result["received"]]
        self.assertGreaterEqual(back.count(rec.DATA), 370)
        self.assertEqual(back.count(rec.TOF), 1)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class TofLessStreamTest(BridgeTestCase):
    """Records with no tof in front: reported once, and every record still
    comes back while the bridge's memory stays flat."""

    # 30 000 records (6 000 sanitized) keep the run short; BREVAN_TOFLESS_RECORDS=100000 for the
    # full measurement.
    TOTAL = int(os.environ.get("BREVAN_TOFLESS_RECORDS", "0")) or None
    WARM_UP = 1000

    def setUp(self):
        super().setUp()
        # A sanitized bridge keeps freed memory in quarantine, which would
        # read as growth.
        self.saved_asan = os.environ.get("ASAN_OPTIONS")
        os.environ["ASAN_OPTIONS"] = ((self.saved_asan + ":") if self.saved_asan else "") + \
            "quarantine_size_mb=1"

    def tearDown(self):
        super().tearDown()
        if self.saved_asan is None:
            os.environ.pop("ASAN_OPTIONS", None)
        else:
            os.environ["ASAN_OPTIONS"] = self.saved_asan

    def test_records_come_back_and_memory_stays_flat(self):
        rec = self.records
        if self.TOTAL is None:
            self.TOTAL = 6000 if CONFIG["sanitized"] else 30000
        self.start_bridge()
        stream = quiet_tagged(rec, self.TOTAL)
        # The delay line and the engines hold the last 20 records back: once
        # all others are back, everything has been sent.
        held = 20
        first = self.service.stream(stream[:self.WARM_UP], realtime=False, pad=False, timeout=60,
                                    settle=30,
                                    until=lambda got: data_back(rec, got) >= self.WARM_UP - held)
        warm = rss_kib(self.pid)
        early = data_back(rec, first["received"])
        rest = self.service.stream(
            stream[self.WARM_UP:], realtime=False, pad=False, timeout=200, settle=30,
            until=lambda got: early + data_back(rec, got) >= self.TOTAL - held)
        grown = rss_kib(self.pid) - warm
        back = [rec.header(r, big_endian=True) for _, r in first["received"] + rest["received"]]
        wait_until(lambda: len(self.node.snapshot()) >= len(back) - back.count(rec.START) -
                   back.count(rec.END), 10)
        tags = ros_tags(rec, [r for _, r in self.node.snapshot()])
        summary = ("%d records sent, %d back to the service, %d to the ROS node; RSS %d KiB after "
                   "%d records, %+d KiB after %d more"
                   % (self.TOTAL, back.count(rec.DATA), len(tags), warm, self.WARM_UP, grown,
                      self.TOTAL - self.WARM_UP))
        print(summary, file=sys.stderr)
        self.assertEqual(self.stderr().count("without a tof"), 1, summary)
        # The tof of the bridge's own comes back to no one.
        self.assertNotIn(rec.TOF, back, summary)
        self.assertGreaterEqual(back.count(rec.DATA), self.TOTAL - held, summary)
        self.assertEqual(tags, list(range(len(tags))), summary)
        self.assertGreaterEqual(len(tags), self.TOTAL - held, summary)
        self.assertLess(grown, 4096, summary)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--brevan", required=True)
    parser.add_argument("--kavrel", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--sanitized", action="store_true",
                        help="the programs are sanitized builds: long cases run smaller")
    args, rest = parser.parse_known_args()
    CONFIG.update(brevan=os.path.abspath(args.brevan), kavrel=os.path.abspath(args.kavrel),
                  root=os.path.abspath(args.root), sanitized=args.sanitized)
    load_simulators(CONFIG["root"])
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

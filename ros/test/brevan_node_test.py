#!/usr/bin/env python3
"""The ROS node against a ROS master of its own, the real bridge and the speech-service simulator.

Run inside the package's environment (devel/env.sh):
  brevan_node_test.py --node PATH --run-dir DIR --root REPO [unittest arguments]
Each test case starts a roscore on a free loopback port and stops it at the end;
every process is started with a bounded life. Waits are for states (messages,
lines, processes), with generous bounds for a loaded machine.
"""

import argparse
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

CONFIG = {}
MASTER = None
RATE = 16000


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def process_table():
    """{pid: (parent pid, process group, state)} of every process."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat_file:
                fields = stat_file.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        table[int(entry)] = (int(fields[1]), int(fields[2]), fields[0])
    return table


def descendants(root):
    table = process_table()
    found, frontier = set(), {root}
    while frontier:
        frontier = {pid for pid, (parent, _, _) in table.items() if parent in frontier} - found
        found |= frontier
    return found


def executable(pid):
    try:
        return os.path.realpath("/proc/%d/exe" % pid)
    except OSError:
        return None


def alive(pid):
    state = process_table().get(pid)
    return state is not None and state[2] != "Z"


def group_alive(group):
    return any(g == group and state != "Z" for _, g, state in process_table().values())


def end_tree(process, timeout=60):
    """Ends a process we started and everything below it, also what sits in
    process groups of its own (roslaunch puts each node in one, the node puts
    the bridge in one): an interrupt first, then SIGKILL to every group."""
    below = descendants(process.pid)
    if process.poll() is None:
        os.kill(process.pid, signal.SIGINT)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
    wait_until(lambda: not [pid for pid in below if alive(pid)], 10)
    groups = {process.pid} | {process_table().get(pid, (0, 0, ""))[1] for pid in below
                              if alive(pid)}
    for group in groups - {0}:
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
    if process.poll() is None:
        process.wait(10)


class Master:
    """roscore on a free loopback port, in a session of its own."""

    def __init__(self, home):
        self.port = free_port()
        self.uri = "http://127.0.0.1:%d" % self.port
        self.env = dict(os.environ, ROS_MASTER_URI=self.uri, ROS_IP="127.0.0.1",
                        ROS_HOME=home, ROS_LOG_DIR=os.path.join(home, "log"))
        self.env.pop("ROS_HOSTNAME", None)
        self.log = open(os.path.join(home, "roscore.log"), "wb")
        self.process = subprocess.Popen(["roscore", "-p", str(self.port)], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        import rosgraph
        probe = rosgraph.Master("/brevan_test_probe", master_uri=self.uri)
        if not wait_until(lambda: self.process.poll() is None and probe.is_online(), 90, 0.2):
            self.stop()
            raise RuntimeError("roscore did not come up on port %d" % self.port)

    def stop(self):
        # roscore stops rosmaster and rosout, its children, on the interrupt.
        end_tree(self.process, 30)
        self.log.close()


def setUpModule():
    global MASTER
    CONFIG["home"] = tempfile.mkdtemp(prefix="brevan_ros_test_")
    MASTER = Master(CONFIG["home"])
    os.environ.update(ROS_MASTER_URI=MASTER.uri, ROS_IP="127.0.0.1", ROS_HOME=CONFIG["home"],
                      ROS_LOG_DIR=os.path.join(CONFIG["home"], "log"))
    import rospy
    rospy.init_node("brevan_node_test", anonymous=True, disable_signals=True)


def tearDownModule():
    import rospy
    rospy.signal_shutdown("tests done")
    if MASTER is not None:
        MASTER.stop()
        # The master is gone: nothing answers on its port any more.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
            assert probe.connect_ex(("127.0.0.1", MASTER.port)) != 0, "roscore still listening"
    shutil.rmtree(CONFIG["home"], ignore_errors=True)


def write_tee_wrapper(folder, real, copy):
    """A stand-in for Brevan that runs the real one and keeps a copy of all it
    writes to standard output (what the bridge wrote, to compare the node's
    messages with); the interrupt is passed on."""
    path = os.path.join(folder, "BrevanTee")
    with open(path, "w") as out:
        out.write("""#!/usr/bin/env python3
import os, signal, subprocess, sys
child = subprocess.Popen([%r] + sys.argv[1:], stdout=subprocess.PIPE)
signal.signal(signal.SIGINT, lambda *_: child.send_signal(signal.SIGINT))
with open(%r, "wb") as copy:
    while True:
        chunk = os.read(child.stdout.fileno(), 65536)
        if not chunk:
            break
        copy.write(chunk)
        copy.flush()
        try:
            os.write(1, chunk)
        except BrokenPipeError:
            pass
sys.exit(child.wait())
""" % (real, copy))
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class Launch:
    """The shipped launch file under roslaunch, with its output kept."""

    def __init__(self, folder, **args):
        self.log_path = os.path.join(folder, "roslaunch-%d.log" % free_port())
        self.log = open(self.log_path, "wb")
        command = ["roslaunch", "brevan_ros", "brevan.launch"]
        command += ["%s:=%s" % item for item in sorted(args.items())]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        with open(self.log_path, "rb") as log:
            return log.read().decode("utf-8", "replace")

    def interrupt_and_wait(self, timeout):
        """Ctrl-C as a user gives it; the exit status or None on time-out."""
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGINT)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        end_tree(self.process)
        self.log.close()


class Topics:
    """The node's topics seen from a test node: messages in arrival order."""

    def __init__(self, namespace="/brevan"):
        import rospy
        from std_msgs.msg import Bool
        from brevan_ros.msg import Utterance
        self.utterances = []
        self.speech = []
        self.utterance_sub = rospy.Subscriber(namespace + "/utterance", Utterance,
                                              self.utterances.append, queue_size=100)
        self.speech_sub = rospy.Subscriber(namespace + "/speech_active", Bool,
                                           lambda m: self.speech.append(m.data), queue_size=100)
        self.speaking_pub = rospy.Publisher(namespace + "/robot_speaking", Bool, queue_size=10)

    def connected(self):
        return (self.utterance_sub.get_num_connections() > 0 and
                self.speech_sub.get_num_connections() > 0 and
                self.speaking_pub.get_num_connections() > 0)

    def say_speaking(self, state):
        from std_msgs.msg import Bool
        self.speaking_pub.publish(Bool(data=state))

    def close(self):
        self.utterance_sub.unregister()
        self.speech_sub.unregister()
        self.speaking_pub.unregister()


def known_speech_seconds(root):
    """The speech ranges of the shipped sample, in seconds."""
    with open(os.path.join(root, "data", "samples", "sample.tsv")) as table:
        lines = table.read().split("\n")
    ranges = lines[1].split("\t")[2]
    return [(int(b) / RATE, int(e) / RATE) for b, e in (r.split("-") for r in ranges.split(","))]


class NodeTest(unittest.TestCase):
    """The shipped launch file, the real bridge with both engines, the shipped sample."""

    def setUp(self):
        sys.path.insert(0, os.path.join(CONFIG["root"], "tools", "sim"))
        import records
        import ros_node
        import speech_service
        self.records = records
        self.ros_node = ros_node
        self.folder = tempfile.mkdtemp(dir=CONFIG["home"])
        self.service = speech_service.SpeechService()
        self.launch = None
        self.topics = None

    def tearDown(self):
        if self.launch is not None:
            self.launch.close()
        if self.topics is not None:
            self.topics.close()
        self.service.close()

    def bridge_utterances(self, written=None):
        """The utterances in what the bridge wrote to the node (or in `written`,
        records of it read before), as sample lists."""
        if written is None:
            written = self.bridge_records()
        return self.ros_node.utterances([(0, r) for r in written])

    def stream_sample(self):
        samples = self.records.read_wav(os.path.join(CONFIG["root"], "data", "samples",
                                                     "sample.wav"))
        result = self.service.stream(self.records.stream_records(samples), realtime=False,
                                     timeout=180)
        self.assertTrue(result["complete"], self.launch.output())

    def wait_command(self, word, timeout=30):
        def seen():
            self.service.poll_commands(0.05)
            return word in [w for _, w in self.service.commands]
        self.assertTrue(wait_until(seen, timeout), "%s not received: %r\n%s" % (
            word, self.service.commands, self.launch.output()))

    def wait_utterances(self, count, timeout=60):
        self.assertTrue(wait_until(lambda: len(self.topics.utterances) >= count, timeout),
                        "%d utterances of %d\n%s" % (len(self.topics.utterances), count,
                                                     self.launch.output()))

    def bridge_processes(self):
        """Pids of the Brevan and Kavrel processes below roslaunch."""
        wanted = {os.path.realpath(os.path.join(CONFIG["run_dir"], name))
                  for name in ("Brevan", "Kavrel")}
        return {pid: executable(pid) for pid in descendants(self.launch.process.pid)
                if executable(pid) in wanted}

    def bridge_records(self):
        with open(self.bridge_copy, "rb") as copy:
            return self.records.RecordSplitter().feed(copy.read())

    def start(self, **launch_args):
        """The shipped launch file with loopback ports; returns once the bridge is connected."""
        self.bridge_copy = os.path.join(self.folder, "bridge_stdout.bin")
        self.data_port = free_port()
        self.topics = Topics()
        self.launch = Launch(self.folder, run_dir=CONFIG["run_dir"], **launch_args,
                             client_port=self.service.sound_port, server_port=self.data_port,
                             brevan=write_tee_wrapper(self.folder,
                                                      os.path.join(CONFIG["run_dir"], "Brevan"),
                                                      self.bridge_copy))
        self.assertTrue(self.service.connect(self.data_port, 90), self.launch.output())
        self.assertTrue(wait_until(self.topics.connected, 60), self.launch.output())
        # Beside the engines' messages: their pieces of lines may fall in between.
        self.assertTrue(wait_until(lambda: "[Connected]" in self.launch.output(), 30),
                        self.launch.output())

    def test_utterances_speech_activity_robot_speaking_and_shutdown(self):
        self.start()
        self.assertTrue(wait_until(lambda: len(self.bridge_processes()) == 3, 30),
                        self.launch.output())
        processes = self.bridge_processes()
        self.assertEqual(sorted(os.path.basename(p) for p in processes.values()),
                         ["Brevan", "Kavrel", "Kavrel"], self.launch.output())
        groups = {process_table()[pid][1] for pid in processes}
        import rosgraph
        published = [name for name, _ in rosgraph.Master("/brevan_test").getPublishedTopics("/")]
        self.assertIn("/brevan/utterance", published)
        self.assertNotIn("/brevan/frames", published)  # off by default

        # The sample's three utterances, one message each, as the bridge cut them.
        self.stream_sample()
        self.wait_utterances(3)
        self.assertTrue(wait_until(lambda: len(self.topics.speech) >= 6, 30), self.topics.speech)
        first = list(self.topics.utterances)
        self.assertEqual(len(first), 3)
        self.assertEqual(self.topics.speech, [True, False] * 3)
        self.assertEqual([len(u.samples) for u in first],
                         [len(u) for u in self.bridge_utterances()])
        self.assertEqual([list(u.samples) for u in first], self.bridge_utterances())
        for utterance, (begin, end) in zip(first, known_speech_seconds(CONFIG["root"])):
            seconds = len(utterance.samples) / RATE
            self.assertEqual(utterance.sample_rate, RATE)
            self.assertGreater(seconds, 0.6 * (end - begin), [len(u.samples) for u in first])
            self.assertLess(seconds, end - begin + 1.5, [len(u.samples) for u in first])
        stamps = [u.header.stamp.to_sec() for u in first]
        self.assertGreater(stamps[0], 0)
        self.assertEqual(stamps, sorted(stamps))

        # The robot speaks: the service is told to stop end-point detection and
        # the sample streamed now gives no utterance.
        self.topics.say_speaking(True)
        self.wait_command("epdoff")
        speaking_from = time.time()
        self.stream_sample()
        speaking_to = time.time()
        # Quiet again: detection back on, the sample gives utterances again (how
        # many depends on where the bridge renews its noise model in the stream).
        self.topics.say_speaking(False)
        self.wait_command("epdon")
        self.stream_sample()
        self.wait_utterances(4)
        # Every message is one the bridge wrote, in order, none lost or extra,
        # and speech_active true at each start mark, false at each end mark the
        # bridge wrote (the last utterance may still be open: the bridge holds
        # the newest records; an end mark whose start was dropped while the
        # robot spoke closes nothing). The bridge may still be writing the
        # stream's last utterances when the fourth message is in: wait until
        # the node has caught up with everything written, both checked against
        # one reading of it.
        def marks(written):
            expected, open_ = [], False
            for record in written:
                kind = self.records.header(record)
                if kind == self.records.START:
                    expected += [False, True] if open_ else [True]
                    open_ = True
                elif kind == self.records.END and open_:
                    expected.append(False)
                    open_ = False
            return expected

        seen = {}

        def caught_up():
            seen["utterances"] = list(self.topics.utterances)
            seen["speech"] = list(self.topics.speech)
            written = self.bridge_records()
            return ([list(u.samples) for u in seen["utterances"]] ==
                    self.bridge_utterances(written) and
                    seen["speech"] == marks(written))
        self.assertTrue(wait_until(caught_up, 60),
                        "%d messages, %d utterances written\n%r\n%r" % (
                            len(self.topics.utterances), len(self.bridge_utterances()),
                            self.topics.speech, marks(self.bridge_records())))
        utterances, speech = seen["utterances"], seen["speech"]
        self.assertEqual(speech[:2 * len(utterances)], [True, False] * len(utterances))
        # An utterance of the stream sent while the robot spoke would carry a
        # start stamp in between.
        stamps = [u.header.stamp.to_sec() for u in utterances]
        self.assertEqual([t for t in stamps if speaking_from <= t <= speaking_to], [])
        self.assertEqual(len([t for t in stamps if t > speaking_to]), len(utterances) - 3)
        self.service.poll_commands(0.1)
        self.assertEqual(self.service.command_bytes, b"epdoff\n\nepdon\n\n")

        # Ctrl-C: the node stops the bridge, which stops its engines.
        self.assertEqual(self.launch.interrupt_and_wait(90), 0, self.launch.output())
        self.assertIn("Brevan stopped (exit status 0), no engine left running",
                      self.launch.output())
        self.assertFalse([pid for pid in processes if alive(pid)], self.launch.output())
        self.assertFalse([group for group in groups if group_alive(group)])

    def test_robot_speaking_told_again_after_reconnection(self):
        # A lost connection rebuilds the bridge, whose new ROS link starts with
        # "not playing": the node tells it again, so no utterance of the robot's
        # own voice comes through after the reconnection.
        told = "Brevan: play sound state from ros node is on."
        self.start()
        self.topics.say_speaking(True)
        self.wait_command("epdoff")
        self.assertTrue(wait_until(lambda: told in self.launch.output(), 30))
        self.service.close_data()
        self.assertTrue(wait_until(lambda: "[VoiceServerError]" in self.launch.output(), 30),
                        self.launch.output())
        self.assertTrue(self.service.connect(self.data_port, 90), self.launch.output())
        self.assertTrue(wait_until(lambda: self.launch.output().count(told) == 2, 30),
                        self.launch.output())
        self.stream_sample()
        speaking_to = time.time()
        self.topics.say_speaking(False)
        self.wait_command("epdon")
        self.stream_sample()
        self.wait_utterances(1)
        stamps = [u.header.stamp.to_sec() for u in self.topics.utterances]
        self.assertEqual([t for t in stamps if t <= speaking_to], [])
        self.assertEqual(self.launch.interrupt_and_wait(90), 0, self.launch.output())

    def test_bridge_and_engines_kept_on_the_cpu_asked_for(self):
        cpu = max(os.sched_getaffinity(0))
        self.start(cpu=str(cpu))
        self.assertTrue(wait_until(lambda: len(self.bridge_processes()) == 3, 30),
                        self.launch.output())
        for pid in self.bridge_processes():
            self.assertEqual(os.sched_getaffinity(pid), {cpu}, self.launch.output())
        self.assertEqual(self.launch.interrupt_and_wait(90), 0, self.launch.output())

    def test_frames_published_when_asked(self):
        import rospy
        from brevan_ros.msg import AudioFrame
        frames = []
        subscriber = rospy.Subscriber("/brevan/frames", AudioFrame, frames.append,
                                      queue_size=100000)
        try:
            self.start(publish_frames="true")
            self.assertTrue(wait_until(lambda: subscriber.get_num_connections() > 0, 60))
            self.stream_sample()
            self.wait_utterances(1)
            # Every record the bridge wrote, in order, once the last utterance's end is in.
            self.assertTrue(wait_until(lambda: len(frames) >= len(self.bridge_records()), 60),
                            "%d frames, %d records" % (len(frames), len(self.bridge_records())))
            written = self.bridge_records()
            self.assertEqual([f.kind for f in frames[:len(written)]],
                             [self.records.header(r) for r in written])
            self.assertEqual([tuple(f.samples) for f in frames[:len(written)]],
                             [self.records.samples(r) for r in written])
            self.assertIn(AudioFrame.KIND_START, [f.kind for f in frames])
        finally:
            subscriber.unregister()


class BadSettingsTest(unittest.TestCase):
    """The node alone, with settings it cannot work with: a clear error and an end."""

    def setUp(self):
        self.node = None
        sys.path.insert(0, os.path.join(CONFIG["root"], "tools", "sim"))
        import ros_node
        self.log = ros_node.shared_log()

    def tearDown(self):
        if self.node is not None:
            end_tree(self.node)
        self.log.close()

    def start_node(self, name, params):
        command = [CONFIG["node"], "__name:=%s" % name]
        command += ["_%s:=%s" % item for item in params.items()]
        self.log.seek(0)
        self.log.truncate()
        self.node = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def wait_node(self, timeout=90):
        try:
            return self.node.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("the node did not end:\n" + self.output())

    def run_node(self, name, params):
        self.start_node(name, params)
        return self.wait_node(), self.output()

    def test_settings_refused_before_anything_starts(self):
        run_dir = CONFIG["run_dir"]
        cases = [
            ({"brevan": "./NoSuchBrevan"}, "Brevan not found: %s/./NoSuchBrevan" % run_dir),
            ({"brevan": "/nonexistent/Brevan"}, "Brevan not found: /nonexistent/Brevan"),
            ({"brevan": "Kavrel.mmse.ini"}, "Brevan is not executable"),
            ({"kavrel": "./data"}, "the engine Kavrel is not a file"),
            ({"mmse": "missing.ini"}, "the noise-suppression engine settings not found"),
            ({"vad": "missing.ini"}, "the voice-activity engine settings not found"),
            ({"run_dir": "/nonexistent/run"}, "run directory not found: /nonexistent/run"),
            ({"run_dir": ""}, "parameter ~run_dir is not set"),
            ({"client_port": "70000"}, "parameter ~client_port must be an integer from 1 to 65535"),
            ({"server_port": "abc"}, "parameter ~server_port must be an integer from 1 to 65535"),
            ({"log_level": "trace"}, "parameter ~log_level must be err, warn, info or debug"),
            ({"ipaddr": "robot.local"}, "parameter ~ipaddr must be an IPv4 address"),
            ({"publish_frames": "7"}, "parameter ~publish_frames must be true or false"),
            ({"cpu": "-2"}, "parameter ~cpu must be an integer from -1 to 1023"),
        ]
        for number, (change, message) in enumerate(cases):
            params = {"run_dir": run_dir, "client_port": free_port(), "server_port": free_port()}
            params.update(change)
            with self.subTest(change=change):
                # A node name of its own: parameters stay on the master after a run.
                status, output = self.run_node("brevan_bad_%d" % number, params)
                self.assertEqual(status, 1, output)
                self.assertIn("[ERROR]", output)
                self.assertIn("bad settings: " + message, output)
                self.assertNotIn("Brevan started", output)

    def test_engine_failing_at_start_ends_the_node(self):
        # The engine's settings name a missing option file: the engine ends at
        # start while the bridge waits for the service; the node must not wait
        # with it.
        folder = tempfile.mkdtemp(dir=CONFIG["home"])
        settings = os.path.join(folder, "broken.mmse.ini")
        with open(os.path.join(CONFIG["run_dir"], "Kavrel.mmse.ini")) as shipped:
            text = shipped.read()
        with open(settings, "w") as out:
            out.write(text.replace("data/settings/mmse_modules.conf", "data/settings/none.conf"))
        self.start_node("brevan_broken_engine", {
            "run_dir": CONFIG["run_dir"], "mmse": settings,
            "client_port": free_port(), "server_port": free_port()})
        self.assertEqual(self.wait_node(), 1, self.output())
        output = self.output()
        self.assertIn("Brevan started", output)
        self.assertRegex(output, r"\[ERROR\].*Brevan: .*none\.conf")
        # Whether the bridge or the node notices first.
        self.assertRegex(output, r"\[ERROR\].*(Brevan ended on its own|an engine of Brevan "
                                 r"\(pid \d+\) has ended).*; the node shuts down")
        self.assertFalse(descendants(self.node.pid))

    def test_engine_that_ended_unnoticed_ends_the_node(self):
        # A bridge whose child has ended without being waited for (a dead
        # engine it has not noticed): the node stops it and shuts down.
        folder = tempfile.mkdtemp(dir=CONFIG["home"])
        unaware = os.path.join(folder, "UnawareBrevan")
        with open(unaware, "w") as out:
            out.write("#!/bin/sh\n(exit 3) &\nexec sleep 600\n")
        os.chmod(unaware, 0o755)
        self.start_node("brevan_unaware", {"run_dir": CONFIG["run_dir"], "brevan": unaware})
        self.assertEqual(self.wait_node(), 1, self.output())
        output = self.output()
        self.assertRegex(output, r"\[ERROR\].*an engine of Brevan \(pid \d+\) has ended, its "
                                 r"messages are above: Brevan stopped \(killed by signal 2\); "
                                 r"the node shuts down")

    def test_bridge_that_ignores_its_interrupt_is_killed_with_its_children(self):
        folder = tempfile.mkdtemp(dir=CONFIG["home"])
        stubborn = os.path.join(folder, "StubbornBrevan")
        with open(stubborn, "w") as out:
            out.write("#!/bin/sh\ntrap '' INT\nsleep 600 &\nsleep 600\n")
        os.chmod(stubborn, 0o755)
        self.start_node("brevan_stubborn", {"run_dir": CONFIG["run_dir"], "brevan": stubborn,
                                            "stop_timeout": "2.0"})
        self.assertTrue(wait_until(lambda: len(descendants(self.node.pid)) == 3, 60),
                        self.output())
        processes = descendants(self.node.pid)  # the script and its two sleeps
        self.node.send_signal(signal.SIGINT)
        self.assertEqual(self.wait_node(), 1, self.output())
        output = self.output()
        self.assertIn("Brevan did not stop within 2.0 s of its interrupt", output)
        self.assertIn("Brevan stopped (killed by signal 9)", output)
        self.assertFalse([pid for pid in processes if alive(pid)], output)

    def test_bridge_fatal_end_ends_the_node(self):
        # The bridge's fatal end (a dead engine met while streaming) ends the node.
        sys.path.insert(0, os.path.join(CONFIG["root"], "tools", "sim"))
        import records
        import speech_service
        service = speech_service.SpeechService()
        data_port = free_port()
        try:
            self.start_node("brevan_fatal", {"run_dir": CONFIG["run_dir"],
                                             "client_port": service.sound_port,
                                             "server_port": data_port})
            self.assertTrue(service.connect(data_port, 90), self.output())
            self.assertTrue(wait_until(lambda: "[Connected]" in self.output(), 30), self.output())
            self.assertTrue(wait_until(lambda: len(descendants(self.node.pid)) == 3, 30))
            processes = descendants(self.node.pid)  # Brevan and its two engines
            # Nine records of the delay line and the engines' own delay lie before it.
            # An engine killed from outside while records flow is fatal to the bridge.
            engine = max(pid for pid in processes if process_table()[pid][0] != self.node.pid)
            os.kill(engine, signal.SIGKILL)
            service.stream(records.stream_records([0] * 16000), realtime=False, pad=False,
                           timeout=30)
            self.assertEqual(self.wait_node(), 1, self.output())
            output = self.output()
            # Whether the bridge or the node notices first.
            self.assertRegex(output, r"\[ERROR\].*(Brevan ended on its own \(exit status \d+\), "
                                     r"its last errors: |an engine of Brevan \(pid \d+\) has "
                                     r"ended).*; the node shuts down")
            self.assertFalse([pid for pid in processes if alive(pid)], output)
        finally:
            service.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--node", required=True)
    parser.add_argument("--run-dir", required=True)
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    CONFIG.update(node=os.path.abspath(args.node), run_dir=os.path.abspath(args.run_dir),
                  root=os.path.abspath(args.root))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

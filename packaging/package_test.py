#!/usr/bin/env python3
"""The Debian package round trip: build it with cpack, install it with dpkg -i, run the
installed bridge between the speech-service and ROS-node simulators on the shipped sample from
a folder outside the repository, remove it with dpkg -r and check that nothing is left.

Run: package_test.py --build BUILD_DIR --root REPO
Needs root and dpkg; without them it says why and exits 77 (skipped). It never touches a
kavrel-brevan package that is already installed, and runs one at a time on a machine.
"""

import argparse
import fcntl
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PACKAGE = "kavrel-brevan"
SKIP = 77


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


def run(command, **options):
    options.setdefault("timeout", 300)
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, **options).stdout


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            universal_newlines=True)
    return result.returncode == 0 and "installed" in result.stdout.split()[-1:]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def fail(message):
    print("FAILED: " + message)
    return 1


def round_trip(root, deb, work):
    """Everything between dpkg -i and dpkg -r; returns the number of failures."""
    failures = 0
    version = run(["/usr/bin/Brevan", "--version"], cwd=work).strip()
    expected = "Brevan " + run(["dpkg-deb", "-f", deb, "Version"]).strip()
    if version != expected:
        failures += fail("installed Brevan says %r, the package is %r" % (version, expected))

    sample = "/usr/lib/%s/data/samples/sample.wav" % PACKAGE
    data_port, sound_port = free_port(), free_port()
    sim = os.path.join(root, "tools", "sim")
    service = subprocess.Popen(
        [sys.executable, os.path.join(sim, "speech_service.py"), "--fast",
         "--data-port", str(data_port), "--sound-port", str(sound_port), "--wav", sample,
         "--summary", "service.json", "--timeout", "120", "--quiet-end", "10"],
        cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # The service listens on its sound port before the bridge starts.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", sound_port)) == 0:
                    break
            time.sleep(0.05)
        with open(os.path.join(work, "brevan.log"), "w") as log:
            node = subprocess.Popen(
                [sys.executable, os.path.join(sim, "ros_node.py"), "--out-dir", "utterances",
                 "--timeout", "150", "--summary", "ros.json", "--",
                 "/usr/bin/Brevan", "--ipaddr", "localhost", "--client_port", str(sound_port),
                 "--server_port", str(data_port)],
                cwd=work, stdout=subprocess.DEVNULL, stderr=log)
            try:
                # The service ends once its whole stream has come back; then the ROS node
                # stops the bridge (the end of its standard input).
                service.wait(timeout=150)
                node.send_signal(signal.SIGTERM)
                node.wait(timeout=60)
            finally:
                if node.poll() is None:
                    node.kill()
                    node.wait()
    finally:
        if service.poll() is None:
            service.kill()
            service.wait()
    with open(os.path.join(work, "brevan.log")) as log:
        brevan_log = log.read()
    try:
        with open(os.path.join(work, "ros.json")) as f:
            ros = json.load(f)
        with open(os.path.join(work, "service.json")) as f:
            served = json.load(f)
    except (OSError, ValueError) as error:
        return failures + fail("no summary from the simulators (%s); ROS node status %d; log:\n%s"
                               % (error, node.returncode, brevan_log))
    print("speech service: %s" % served)
    print("ROS node: %s" % ros)
    if not served["complete"] or served["records_received"] < served["stream_records"]:
        failures += fail("the service got %d suppressed records back for %d sent"
                         % (served["records_received"], served["stream_records"]))
    if ros["utterances"] < 1 or ros["bridge_status"] != 0:
        failures += fail("the ROS node got %d utterances, bridge status %s; log:\n%s"
                         % (ros["utterances"], ros["bridge_status"], brevan_log))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--root", required=True)
    args = parser.parse_args()
    root, build = os.path.abspath(args.root), os.path.abspath(args.build)

    if os.geteuid() != 0:
        skip("installing a package needs root")
    for tool in ("dpkg", "dpkg-deb", "dpkg-query", "dpkg-shlibdeps", "cpack"):
        if shutil.which(tool) is None:
            skip("%s is not installed" % tool)

    # One round trip at a time on this machine: builds in several folders share /usr.
    lock = open(os.path.join(tempfile.gettempdir(), PACKAGE + "-package-test.lock"), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    if installed():
        skip("%s is installed on this machine already; it is not touched" % PACKAGE)

    with tempfile.TemporaryDirectory(prefix="kavrel-package-") as work:
        packages = os.path.join(work, "packages")
        run(["cpack", "-G", "DEB", "-B", packages, "--config",
             os.path.join(build, "CPackConfig.cmake")], cwd=build, timeout=600)
        debs = [os.path.join(packages, name) for name in os.listdir(packages)
                if name.endswith(".deb")]
        if len(debs) != 1:
            return fail("cpack made %s" % debs)
        deb = debs[0]
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).strip()
        print("Depends: " + depends)
        failures = 0
        for library in ("libc6", "libstdc++6"):
            if library not in depends:
                failures += fail("Depends lacks %s" % library)
        contents = [line.split()[-1].lstrip(".") for line in
                    run(["dpkg-deb", "-c", deb]).splitlines()]
        clashes = [path for path in contents
                   if not path.endswith("/") and os.path.lexists(path)]
        if clashes:
            skip("files of the package exist on this machine already: %s" % clashes[:5])

        for program in ("Brevan", "Kavrel", "kavrel-audio", "gmm-train", "KavrelFilter"):
            if "/usr/bin/" + program not in contents:
                failures += fail("the package lacks /usr/bin/" + program)
        run(["dpkg", "-i", deb])
        try:
            files = [path for path in run(["dpkg-query", "-L", PACKAGE]).splitlines()
                     if os.path.isfile(path)]
            run_dir = os.path.join(work, "elsewhere")
            os.mkdir(run_dir)
            failures += round_trip(root, deb, run_dir)
        finally:
            run(["dpkg", "-r", PACKAGE])
        if installed():
            failures += fail("still installed after dpkg -r")
        left = [path for path in files if os.path.lexists(path)]
        left += [d for d in ("/usr/lib/" + PACKAGE, "/usr/share/doc/" + PACKAGE)
                 if os.path.lexists(d)]
        if left:
            failures += fail("left behind after dpkg -r: %s" % left)
    print("package round trip: %s" % ("passed" if failures == 0 else "%d failures" % failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

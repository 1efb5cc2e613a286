"""A private PulseAudio daemon for the end-to-end tests, with the same devices as the C++
tests' daemon: two null sinks, "speakers" (the default output, whose monitor the recorder
takes as system audio) and "headset", and the source "virtual_mic" (shown as "VirtualMic"),
which hears whatever is played into "headset".

    with PulseDaemon(env) as pulse:      # env: the environment tavik will get
        pulse.pactl("unload-module", pulse.module_of_source("virtual_mic"))

Nothing reaches a user's own sound server: the daemon's socket lives in a temporary folder,
and PULSE_SERVER in `env` names it.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from tavik_webdriver import Failure

DAEMON_SCRIPT = """load-module module-native-protocol-unix auth-anonymous=1 socket={socket}
load-module module-null-sink sink_name=speakers rate=48000 sink_properties="device.description=Speakers device.form_factor=speaker"
load-module module-null-sink sink_name=headset rate=48000 sink_properties="device.description=Headset device.form_factor=headphone"
load-module module-remap-source source_name=virtual_mic master=headset.monitor source_properties=device.description=VirtualMic
set-default-sink speakers
set-default-source virtual_mic
"""

# How much more than its configured latency an output may hold before a player starts.
HOLD_MARGIN_MS = 150


class PulseDaemon:
    def __init__(self, env):
        self.dir = tempfile.mkdtemp(prefix="tavik-e2e-pulse-")
        runtime = os.path.join(self.dir, "runtime")
        home = os.path.join(self.dir, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home, mode=0o700)
        self.socket = os.path.join(runtime, "native")
        self.env = dict(env)
        self.env.update({"PULSE_RUNTIME_PATH": runtime, "PULSE_SERVER": "unix:" + self.socket})
        env.update({"PULSE_SERVER": "unix:" + self.socket})
        self.daemon_env = dict(self.env, HOME=home, XDG_RUNTIME_DIR=runtime)
        self.daemon_env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.proc = None

    def __enter__(self):
        script = os.path.join(self.dir, "daemon.pa")
        with open(script, "w") as f:
            f.write(DAEMON_SCRIPT.format(socket=self.socket))
        self.log = open(os.path.join(self.dir, "daemon.log"), "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1", "--system=no",
             "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"],
            env=self.daemon_env, stdout=subprocess.DEVNULL, stderr=self.log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise Failure("pulseaudio exited at start")
            if self.pactl("info", check=False).returncode == 0:
                return self
            time.sleep(0.1)
        raise Failure("pulseaudio did not answer within 15 s")

    def pactl(self, *args, check=True):
        # Its words are read in the C locale: on a German desktop a sink's "Latency" is its "Latenz".
        result = subprocess.run(["pactl", *args], env=dict(self.daemon_env, LC_ALL="C.UTF-8", LANGUAGE=""),
                                capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise Failure(f"pactl {' '.join(args)}: {result.stderr.strip()}")
        return result

    def output_holds(self):
        """{output: milliseconds it has rendered beyond its configured latency}. An idle null sink
        renders two seconds ahead; when a recording's streams ask it for a short latency it cannot
        take that back, and a player that starts before it has played it out is heard that much
        later than it started."""
        holds, name = {}, None
        for line in self.pactl("list", "sinks").stdout.splitlines():
            line = line.strip()
            if line.startswith("Name: "):
                name = line[len("Name: "):]
            found = re.match(r"Latency: (\d+) usec, configured (\d+) usec", line)
            if found and name is not None:
                holds[name] = max(0, int(found.group(1)) - int(found.group(2))) / 1000
        if not holds:
            # An answer read wrongly would let every wait on it pass at once.
            raise Failure("pactl list sinks named no output with its latency")
        return holds

    def wait_until_outputs_play_at_once(self, timeout_s=10):
        """Waits until what is played on any output is heard within its configured latency."""
        deadline = time.monotonic() + timeout_s
        while True:
            holds = self.output_holds()
            if all(ms <= HOLD_MARGIN_MS for ms in holds.values()):
                return holds
            if time.monotonic() > deadline:
                raise Failure(f"the outputs still hold audio rendered ahead after {timeout_s} s: {holds} ms")
            time.sleep(0.05)

    def module_of_source(self, name):
        """The index of the module that made the named source."""
        for line in self.pactl("list", "short", "modules").stdout.splitlines():
            fields = line.split("\t")
            if len(fields) >= 3 and f"source_name={name}" in fields[2]:
                return fields[0]
        raise Failure(f"no module made the source {name}")

    def __exit__(self, exc_type, exc, tb):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.log.close()
        if os.environ.get("TAVIK_E2E_KEEP"):
            print(f"kept {self.dir}")
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

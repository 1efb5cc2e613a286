"""Shared harness of the end-to-end tests: the real tavik binary under Xvfb,
driven through WebKitWebDriver on a temporary profile.

    with TavikRun(binary) as run:
        driver = run.open_app()      # tavik --automation, and a WebDriver session on it
        ...
        run.quit_app()               # closes its window, which quits tavik, and waits for its end
        driver = run.open_app()      # the same profile, started again

Every request has a timeout, `run_with_deadline` bounds the whole test, and
leaving the `with` block stops every process the run started and removes its
temporary folder (kept, and named, when TAVIK_E2E_KEEP is set). With
TAVIK_E2E_DESKTOP_LANGUAGE set to a locale (tr_TR, de_DE, ...) the run is a
desktop in that language: its locale is built in the run's folder, and LANG
and LANGUAGE name it for every program the run starts.
"""

import base64
import hashlib
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from desktop_language import desktop_language  # noqa: E402
from test_ports import lease_port  # noqa: E402

REQUEST_TIMEOUT_S = 30
APP_URL = "tavik://app/index.html"

# W3C WebDriver key codes.
KEY_TAB = "\ue004"
KEY_ENTER = "\ue007"
KEY_SPACE = "\ue00d"
KEY_ESCAPE = "\ue00c"


class Failure(Exception):
    pass


def free_port():
    """A TCP port nothing holds now on any address, IPv4 or IPv6 (the sync server listens on all),
    that neither the kernel nor a test beside this one hands out while this test runs: the
    programs a test starts bind theirs seconds later."""
    return lease_port()


def start_xvfb(env, log):
    """Starts a display of its own; what the server says goes to `log`.

    The display stays as it is when its last client leaves (-noreset), as a desktop's does.
    Otherwise the server resets itself whenever the program under test ends, and a program
    started again at that moment fails to open the display."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=(write_fd,), env=env, stdout=log, stderr=subprocess.STDOUT)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        raise Failure("Xvfb did not report its display")
    return proc, ":" + number.decode().strip()


def display_socket(display):
    """The local socket of an X display such as ":3"."""
    return "/tmp/.X11-unix/X" + display.lstrip(":")


def display_answer(env):
    """What a plain client gets from the test's display: its size, or why it could not connect."""
    try:
        done = subprocess.run(["xdotool", "getdisplaygeometry"], env=env, capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired) as e:
        return f"no answer ({e})"
    return (done.stdout.strip() or done.stderr.strip() or f"exit {done.returncode}")[:200]


def stop_group(proc, wait_s=10):
    """Ends a process started in a session of its own, and whatever it started and left running."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=wait_s)
    except (OSError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    try:
        proc.wait(timeout=wait_s)
    except subprocess.TimeoutExpired:
        pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=REQUEST_TIMEOUT_S):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read().decode() or "null")
        except urllib.error.HTTPError as e:
            raise Failure(f"{method} {path}: HTTP {e.code}: {e.read().decode()[:500]}")

    def wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                if self.request("GET", "/status", timeout=2)["value"].get("ready"):
                    return
            except (OSError, Failure):
                pass
            time.sleep(0.1)
        raise Failure("WebKitWebDriver did not become ready")

    def start_session(self, page_load_strategy=None):
        """A session on the browser the driver was started to reach (its --target)."""
        wanted = {"pageLoadStrategy": page_load_strategy} if page_load_strategy else {}
        self.session = self.request("POST", "/session", {"capabilities": {"alwaysMatch": wanted}})["value"]["sessionId"]

    def close_window(self):
        """Closes the session's window, as its user would: tavik quits when its main window closes."""
        if self.session is None:
            return
        try:
            self.request("DELETE", f"/session/{self.session}/window", timeout=10)
        except (OSError, Failure):
            pass

    def end_session(self):
        if self.session is None:
            return
        session, self.session = self.session, None
        try:
            self.request("DELETE", f"/session/{session}", timeout=10)
        except (OSError, Failure):
            pass

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)["value"]

    def execute(self, script, args=None):
        return self.s("POST", "/execute/sync", {"script": script, "args": args or []})

    def execute_async(self, script, args=None):
        return self.s("POST", "/execute/async", {"script": script, "args": args or []})

    def screenshot(self, path):
        """Saves a PNG of the window's page."""
        # The driver takes the picture after the web view's next presentation update, and a
        # page at rest (no caret, no animation) may present nothing for as long as it rests.
        # A one-pixel, nearly transparent mark that changes every frame keeps it presenting.
        self.execute(NUDGE_START)
        try:
            data = self.s("GET", "/screenshot")
        finally:
            self.execute(NUDGE_STOP)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path

    def press(self, *keys):
        """Types the keys (text or the KEY_ codes) on whatever has the focus."""
        actions = []
        for key in keys:
            for char in key:
                actions += [{"type": "keyDown", "value": char}, {"type": "keyUp", "value": char}]
        self.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.s("DELETE", "/actions")


NUDGE_START = """
const mark = document.createElement('div');
mark.id = '__e2e_nudge';
mark.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
document.body.appendChild(mark);
let on = false;
const tick = () => {
  on = !on;
  mark.style.background = on ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
  window.__e2eNudge = requestAnimationFrame(tick);
};
tick();
"""

NUDGE_STOP = """
cancelAnimationFrame(window.__e2eNudge);
document.getElementById('__e2e_nudge')?.remove();
"""


# Sends one message on the shell's channel and returns the answer wrapper the
# shell hands to window.__TAVIK_IPC__.resolve, whichever page object is there.
CALL_SCRIPT = """
const [cmd, args, done] = arguments;
const ipc = window.__TAVIK_IPC__;
const id = 1500000000 + Math.floor(Math.random() * 100000000);
const previous = ipc.resolve;
ipc.resolve = function (answerId, wrapper) {
  if (answerId === id) { ipc.resolve = previous; done(wrapper); return; }
  return previous.call(this, answerId, wrapper);
};
window.webkit.messageHandlers.tavik.postMessage(JSON.stringify({ id, cmd, args }));
"""


def call(driver, cmd, args):
    return driver.execute_async(CALL_SCRIPT, [cmd, args])


# As CALL_SCRIPT, but gives up waiting after a while. Its hook stays in place for good, passing
# every other answer on, so a late answer never unhooks a call made after it.
BRIEF_CALL_SCRIPT = """
const [cmd, args, waitMs, done] = arguments;
const ipc = window.__TAVIK_IPC__;
const id = 1700000000 + Math.floor(Math.random() * 100000000);
let answered = false;
const previous = ipc.resolve;
ipc.resolve = function (answerId, wrapper) {
  if (answerId !== id) return previous.call(this, answerId, wrapper);
  if (!answered) { answered = true; done(wrapper); }
};
setTimeout(() => { if (!answered) { answered = true; done(null); } }, waitMs);
window.webkit.messageHandlers.tavik.postMessage(JSON.stringify({ id, cmd, args }));
"""


def call_unless_long(driver, cmd, args, wait_s=5):
    """The command's answer, or None while it still runs after `wait_s`: for one that answers only
    when its long work ends (a resumed finalize answers after the summary), as the page does not
    wait for it either."""
    return driver.execute_async(BRIEF_CALL_SCRIPT, [cmd, args, int(wait_s * 1000)])


def expect(label, actual, wanted):
    if actual != wanted:
        raise Failure(f"{label}: got {json.dumps(actual)}, wanted {json.dumps(wanted)}")
    print(f"ok: {label}")


def wait_for(label, probe, timeout_s=20, interval_s=0.1):
    """Polls `probe` until it answers something true; returns that answer."""
    deadline = time.monotonic() + timeout_s
    last = None
    while time.monotonic() < deadline:
        last = probe()
        if last:
            return last
        time.sleep(interval_s)
    raise Failure(f"{label}: not within {timeout_s} s (last answer {json.dumps(last)})")


class TavikRun:
    """One temporary profile, one display and one WebKitWebDriver for a test."""

    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.work = tempfile.mkdtemp(prefix="tavik-e2e-")
        self.env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(key, None)
        self.env.update({
            "HOME": self.work,
            "TAVIK_PROFILE_DIR": os.path.join(self.work, "profile"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.work, "runtime"),
            # Without a session bus the web view and the tray stay quiet.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            # Each run's sync server on a port of its own: tests side by side, or another
            # program on the default port, never take it from one another.
            "TAVIK_SYNC_PORT": str(free_port()),
        })
        for sub in ("profile", "config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.work, sub), mode=0o700, exist_ok=True)
        language = os.environ.get("TAVIK_E2E_DESKTOP_LANGUAGE")
        if language:
            variables = desktop_language(os.path.join(self.work, "locales"), language)
            if variables is None:
                shutil.rmtree(self.work, ignore_errors=True)
                raise Failure(f"the desktop language {language} could not be built (localedef's words above)")
            self.env.update(variables)
        # Model downloads go to a closed local port, never to the internet, unless a test
        # serves them from a loopback host of its own (use_model_host).
        self.model_rows = []
        self.model_host = {"whisper_base": "https://127.0.0.1:9/whisper", "llm_release_base": "https://127.0.0.1:9/llm"}
        self._write_model_catalogue()
        self.gpu_flag = None
        self.procs = []
        # The tavik now driven, and every one the run started.
        self.app = None
        self.apps = []
        self.app_env = None
        self.inspector = None
        self.driver = None
        self.log = None
        self.xvfb = None
        self.xvfb_log = None


    def install_generated_whisper_model(self):
        """Puts a generated tiny Whisper model where the application looks for one."""
        model = self.generate_whisper_model()
        self.env["TAVIK_WHISPER_MODEL_DIR"] = os.path.dirname(model)

    def generate_whisper_model(self):
        """Writes a generated tiny Whisper model outside the profile and pins it in the catalogue, before the
        application starts; returns its path. Copied into the profile's models folder later, it is installed
        while the application runs."""
        models = os.path.join(self.work, "models")
        os.makedirs(models, exist_ok=True)
        generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "whisper_model.py")
        model = os.path.join(models, "ggml-base.en.bin")
        subprocess.run([sys.executable, generator, model, "--size", "tiny"], check=True, timeout=120)
        # The generated model's made-up words fail every quality threshold: without this, each
        # window is decoded again at every higher temperature, which on a busy machine stretches a
        # minute's transcription to many minutes.
        self.env["TAVIK_WHISPER_TEMP_INC"] = "0"
        # The catalogue pins the published file; a test build takes this
        # generated one in its place.
        with open(model, "rb") as f:
            data = f.read()
        self.model_rows.append({"id": "ggml-base.en.bin", "files": [
            {"name": "ggml-base.en.bin", "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}]})
        self._write_model_catalogue()
        return model

    def use_builtin_model_worker(self):
        """Names the built-in model's worker: the real tavik-llm beside tavik, behind a script that,
        once install_generated_llm_model has run, answers the probe as a machine with a graphics card
        would (this one has none, so the real probe finds the machine unable to run the model)."""
        worker = os.path.join(os.path.dirname(self.binary), "tavik-llm")
        self.gpu_flag = os.path.join(self.work, "llm-probe-gpu")
        script = os.path.join(self.work, "tavik-llm")
        probe = json.dumps({"devices": [{"name": "Card", "backend": "Vulkan", "kind": "gpu",
                                         "memory_bytes": 8000000000}], "ram_bytes": 1})
        with open(script, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nif [ \"$1\" = --probe ] && [ -e {shlex.quote(self.gpu_flag)} ]; then "
                    f"echo {shlex.quote(probe)}; exit 0; fi\nexec {shlex.quote(worker)} \"$@\"\n")
        os.chmod(script, 0o700)
        self.env["TAVIK_LLM_BIN"] = script

    def install_generated_llm_model(self, generator):
        """Puts the generated tiny language model in the profile as the built-in model; the catalogue
        a test build reads pins it in place of the published files. Takes effect at the next start."""
        folder = os.path.join(self.env["TAVIK_PROFILE_DIR"], "models", "llm", "gemma-4-e4b-it-q4")
        os.makedirs(folder, exist_ok=True)
        model = os.path.join(folder, "model.gguf")
        subprocess.run([generator, model, "tiny"], check=True, timeout=60)
        with open(model, "rb") as f:
            data = f.read()
        self.model_rows.append({"id": "gemma-4-e4b-it-q4", "files": [
            {"name": "model.gguf", "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}]})
        self._write_model_catalogue()
        open(self.gpu_flag, "w").close()

    def _write_model_catalogue(self):
        """The catalogue a test build reads in place of the shipped rows and download addresses."""
        catalogue = os.path.join(self.work, "model-catalogue.json")
        with open(catalogue, "w", encoding="utf-8") as f:
            json.dump({"nemotron_release_base": "https://127.0.0.1:9/nemotron", **self.model_host,
                       "rows": self.model_rows}, f)
        self.env["TAVIK_TEST_MODEL_CATALOGUE"] = catalogue

    def use_streaming_model_host(self, base, ca_file, row):
        """The streaming recogniser downloads from `base`, trusted through `ca_file` (None: the
        system's CAs); `row` pins its files in place of any pinned before."""
        self.model_host = {**self.model_host, "nemotron_release_base": base}
        if ca_file:
            self.model_host["ca_file"] = ca_file
        self.model_rows = [r for r in self.model_rows if r["id"] != row["id"]] + [row]
        self._write_model_catalogue()

    def use_model_host(self, whisper_base, ca_file, row):
        """Whisper downloads come from `whisper_base`, trusted through `ca_file`; `row` pins one more file."""
        self.model_host = {"whisper_base": whisper_base, "ca_file": ca_file}
        self.model_rows.append(row)
        self._write_model_catalogue()
    def __enter__(self):
        try:
            self.xvfb_log = open(os.path.join(self.work, "xvfb.log"), "wb")
            xvfb, display = start_xvfb(self.env, self.xvfb_log)
            self.xvfb = xvfb
            self.procs.append(xvfb)
            self.env["DISPLAY"] = display
            port = free_port()
            # The run starts tavik itself, its automation server on an address the run holds: a
            # port the driver picked and freed for the program to take could be taken by then.
            self.inspector = f"127.0.0.1:{free_port()}"
            # Every start of the application gets the environment the driver got, and what the
            # driver adds for a browser it starts (overlay scrollbars, as its default is).
            self.app_env = dict(self.env, WEBKIT_INSPECTOR_SERVER=self.inspector, GTK_OVERLAY_SCROLLING="1")
            self.log = open(os.path.join(self.work, "driver.log"), "wb")
            self.procs.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}", f"--target={self.inspector}"],
                                               env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                               start_new_session=True))
            self.driver = Driver(port)
            self.driver.wait_ready()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def without_programs(self, names):
        """The application finds none of `names` (say "xdg-open": no browser opens) on its PATH, which
        from here on is one folder of links to every other program of the PATH it had; call before
        the `with` block."""
        folder = os.path.join(self.work, "bin")
        os.makedirs(folder, exist_ok=True)
        for directory in self.env.get("PATH", os.defpath).split(os.pathsep):
            try:
                entries = os.listdir(directory)
            except OSError:
                continue
            for name in entries:
                link = os.path.join(folder, name)
                target = os.path.join(directory, name)
                if name in names or os.path.lexists(link) or not os.access(target, os.X_OK) or os.path.isdir(target):
                    continue
                os.symlink(target, link)
        self.env["PATH"] = folder

    def open_app(self):
        """Starts tavik in a new WebDriver session and waits for its page."""
        self._start_session()
        self.driver.s("POST", "/url", {"url": APP_URL})
        self._wait_page_loaded()
        return self.driver

    def open_app_watched(self, script, args=()):
        """As open_app, but `script` (with `args`) runs in the page as soon as its document exists,
        before the page's own script: the navigation does not wait for the page to load, and the
        script is run again and again until it answers something other than null (it answers null
        while the document is not yet the application's). Later navigations of this session do not
        wait for their pages either."""
        self._start_session("none")
        self.driver.s("POST", "/url", {"url": APP_URL})

        def install():
            try:
                return self.driver.execute(script, list(args)) is not None
            except Failure as failure:
                # A script sent while the old document was left: it never ran, and is sent again.
                if "no such frame" in str(failure):
                    return False
                raise
        wait_for("the page's document, watched", install, timeout_s=30, interval_s=0)
        self._wait_page_loaded()
        return self.driver

    def _launch_app(self):
        """Starts tavik for the driver, as WebKitWebDriver starts a browser: with --automation and
        the automation server's address, its output in the driver's log."""
        self.app = subprocess.Popen([self.binary, "--automation"], env=self.app_env, stdout=self.log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self.apps.append(self.app)

    def _connect_session(self, page_load_strategy):
        """A session once the started program's automation server answers: until then the driver
        refuses the session at once."""
        deadline = time.monotonic() + 30
        while True:
            try:
                self.driver.start_session(page_load_strategy)
                return
            except (OSError, Failure):
                if self.app.poll() is not None or time.monotonic() >= deadline:
                    raise
            time.sleep(0.1)

    def _start_session(self, page_load_strategy=None):
        try:
            self._launch_app()
            self._connect_session(page_load_strategy)
        except (OSError, Failure) as failure:
            # A start that fails says whether the display was still there and what the
            # program and the display server said last.
            display = self.env.get("DISPLAY", "")
            ended = self.app.poll() if self.app is not None else None
            print(f"tavik did not start ({failure}; {'it runs' if ended is None else f'it ended with {ended}'}); the display server "
                  f"{'runs' if self.xvfb.poll() is None else f'ended with {self.xvfb.returncode}'}; "
                  f"its socket {'is there' if os.path.exists(display_socket(display)) else 'is gone'}; "
                  f"a client on {display} reads: {display_answer(self.env)}")
            for name in ("driver.log", "xvfb.log"):
                with open(os.path.join(self.work, name), "rb") as f:
                    print(f"{name}, last lines:\n  " + "\n  ".join(f.read().decode(errors="replace").splitlines()[-15:]))
            raise

    def _wait_page_loaded(self):
        wait_for("the page loads", lambda: self.driver.execute(
            "return document.readyState === 'complete' && !!window.__TAVIK_IPC__ && "
            "window.__TAVIK_WINDOW_LABEL__;"), timeout_s=30)

    def quit_app(self):
        """Closes the main window, which quits tavik, and waits until it has ended."""
        self.driver.close_window()
        self.driver.end_session()
        self._wait_app_ended()

    def _wait_app_ended(self, timeout_s=60):
        app, self.app = self.app, None
        if app is None:
            return
        try:
            app.wait(timeout=timeout_s)
        except subprocess.TimeoutExpired:
            stop_group(app)
            raise Failure(f"tavik did not end within {timeout_s} s of its main window closing")

    def driver_log(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")

    def __exit__(self, exc_type, exc, tb):
        if self.driver is not None:
            self.driver.close_window()
            self.driver.end_session()
        if self.app is not None:
            try:
                self.app.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        # What each application started goes with it.
        for app in self.apps:
            stop_group(app)
        self.app = None
        for proc in reversed(self.procs):
            group = proc.args[0] == "WebKitWebDriver"
            try:
                os.killpg(proc.pid, signal.SIGTERM) if group else proc.terminate()
                proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(proc.pid, signal.SIGKILL) if group else proc.kill()
                except OSError:
                    pass
        if self.log is not None:
            self.log.close()
        if self.xvfb_log is not None:
            self.xvfb_log.close()
        if os.environ.get("TAVIK_E2E_KEEP"):
            print(f"kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return False


def run_with_deadline(main, deadline_s):
    """Runs main() with a whole-test deadline; exits with its status, or 1 on a Failure."""
    def on_deadline(signum, frame):
        raise Failure(f"the test did not finish within {deadline_s} s")

    signal.signal(signal.SIGALRM, on_deadline)
    signal.alarm(deadline_s)
    try:
        sys.exit(main())
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)

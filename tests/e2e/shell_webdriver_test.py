#!/usr/bin/env python3
"""End-to-end test of the application shell: starts the real tavik binary
under Xvfb through WebKitWebDriver on a temporary profile, waits for the
page, and checks the page-to-back-end road:

- a registered command called from the page answers {"ok": ...};
- an unknown command and a bad argument answer the dispatcher's texts;
- a shell operation outside the window capability is refused with its text;
- a navigation to an outside address is refused.

Usage: shell_webdriver_test.py <path of tavik>
The test bounds its own time (every request has a timeout and the whole run
a deadline) and stops every process it started.
"""

import json
import re
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DEADLINE_S = 120
REQUEST_TIMEOUT_S = 30
APP_URL = "tavik://app/index.html"


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb(env):
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_fd,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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

    def start_session(self, binary):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        self.session = self.request("POST", "/session", caps)["value"]["sessionId"]

    def s(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)["value"]

    def execute(self, script, args=None):
        return self.s("POST", "/execute/sync", {"script": script, "args": args or []})

    def execute_async(self, script, args=None):
        return self.s("POST", "/execute/async", {"script": script, "args": args or []})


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


# Waits for the page's fonts, then counts the faces it loaded and those that
# failed, and reads the body's font stack.
FONTS_SCRIPT = """
const done = arguments[arguments.length - 1];
document.fonts.ready.then(() => {
  const faces = [...document.fonts];
  done({
    loaded: faces.filter(f => f.status === 'loaded').length,
    failed: faces.filter(f => f.status === 'error').map(f => f.family),
    bodyFont: getComputedStyle(document.body).fontFamily,
  });
});
"""


def csp_refusals(log_path):
    with open(log_path, "rb") as f:
        text = f.read().decode(errors="replace")
    return [line for line in text.splitlines() if "Content Security Policy" in line or "Refused to" in line]


def call(driver, cmd, args):
    return driver.execute_async(CALL_SCRIPT, [cmd, args])


def expect(label, actual, wanted):
    if actual != wanted:
        raise Failure(f"{label}: got {json.dumps(actual)}, wanted {json.dumps(wanted)}")
    print(f"ok: {label}")


def run(binary):
    work = tempfile.mkdtemp(prefix="tavik-e2e-")
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(key, None)
    env.update({
        "HOME": work,
        "TAVIK_PROFILE_DIR": os.path.join(work, "profile"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_CACHE_HOME": os.path.join(work, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
        # Without a session bus the web view and the tray stay quiet.
        "DBUS_SESSION_BUS_ADDRESS": "disabled:",
        "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
    })
    for sub in ("profile", "config", "data", "cache", "runtime"):
        os.makedirs(os.path.join(work, sub), mode=0o700, exist_ok=True)
    procs = []
    driver = None
    try:
        xvfb, display = start_xvfb(env)
        procs.append(xvfb)
        env["DISPLAY"] = display
        port = free_port()
        log = open(os.path.join(work, "driver.log"), "wb")
        procs.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log,
                                      stderr=subprocess.STDOUT, start_new_session=True))
        driver = Driver(port)
        driver.wait_ready()
        driver.start_session(os.path.abspath(binary))
        driver.s("POST", "/url", {"url": APP_URL})

        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            ready = driver.execute(
                "return document.readyState === 'complete' && !!window.__TAVIK_IPC__ && "
                "window.__TAVIK_WINDOW_LABEL__;")
            if ready:
                break
            time.sleep(0.1)
        else:
            raise Failure("the page did not load")
        expect("window label", ready, "main")

        info = call(driver, "build_info", {}).get("ok", {})
        expect("registered command", sorted(info), ["sha", "tagged", "version"])
        expect("build version", info["version"], "1.3.7")
        expect("build revision", re.fullmatch(r"[0-9a-f]{7}|unknown", info["sha"]) is not None, True)
        expect("unknown command", call(driver, "no_such_command", {}),
               {"err": "Command no_such_command not found"})
        expect("missing argument", call(driver, "resolve_close_prompt", {}),
               {"err": "invalid args `choice` for command `resolve_close_prompt`: command resolve_close_prompt "
                       "missing required key choice"})
        expect("operation outside the capability", call(driver, "shell:window_minimize", {}),
               {"err": "Command shell:window_minimize not allowed by ACL"})
        expect("operation inside the capability", call(driver, "shell:window_theme", {})["ok"] in ("light", "dark"),
               True)

        # The page's own fonts and styles load under its content security
        # policy: every face the page uses loads, and the console (written to
        # the driver's log under automation) names no refusal.
        fonts = driver.execute_async(FONTS_SCRIPT)
        expect("styles applied", fonts["bodyFont"].startswith(("'Inter", '"Inter', "Inter")), True)
        expect("fonts used by the page loaded", fonts["loaded"] > 0 and not fonts["failed"], True)
        log.flush()
        expect("no CSP refusal", csp_refusals(log.name), [])
        # The check above can see a refusal: an outside script is refused and said so.
        driver.execute("const s = document.createElement('script'); s.src = 'https://example.com/x.js';"
                       "document.head.appendChild(s); return null;")
        deadline = time.monotonic() + 10
        while not csp_refusals(log.name) and time.monotonic() < deadline:
            time.sleep(0.1)
        expect("an outside script is refused by the policy", len(csp_refusals(log.name)) > 0, True)

        driver.execute("window.location.href = 'https://example.com/'; return null;")
        time.sleep(0.5)
        expect("outside navigation refused", driver.execute("return window.location.href;"), APP_URL)
        return 0
    finally:
        if driver is not None and driver.session is not None:
            try:
                driver.request("DELETE", f"/session/{driver.session}", timeout=10)
            except (OSError, Failure):
                pass
        for proc in reversed(procs):
            try:
                os.killpg(proc.pid, signal.SIGTERM) if proc.args[0] == "WebKitWebDriver" else proc.terminate()
                proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                try:
                    os.killpg(proc.pid, signal.SIGKILL) if proc.args[0] == "WebKitWebDriver" else proc.kill()
                except OSError:
                    pass
        if os.environ.get("TAVIK_E2E_KEEP"):
            print(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def on_deadline(signum, frame):
    raise Failure(f"the test did not finish within {DEADLINE_S} s")


if __name__ == "__main__":
    signal.signal(signal.SIGALRM, on_deadline)
    signal.alarm(DEADLINE_S)
    try:
        sys.exit(run(sys.argv[1]))
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        sys.exit(1)

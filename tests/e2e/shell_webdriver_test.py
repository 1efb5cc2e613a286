#!/usr/bin/env python3
"""End-to-end test of the application shell: starts the real tavik binary
under Xvfb through WebKitWebDriver on a temporary profile, waits for the
page, and checks the page-to-back-end road:

- a registered command called from the page answers {"ok": ...};
- an unknown command and a bad argument answer the dispatcher's texts;
- a shell operation outside the window capability is refused with its text;
- the mini window leads back to the main window when it is closed, on Escape, and
  when Tavik is started a second time;
- started a second time from the desktop, Tavik brings the running copy's main window in
  front of another program's, handing it the launch's token (what lets a window manager
  raise it), and still says on the terminal that it already runs, with status 1;
- a navigation to an outside address is refused;
- after a new vault and a short recording from a private PulseAudio daemon,
  nothing the program made is open to other accounts (profile with its sealed
  session folder and logs, configuration, web view data and caches), and the
  web view keeps its storage in the profile.

Usage: shell_webdriver_test.py <path of tavik>
The test bounds its own time (every request has a timeout and the whole run
a deadline) and stops every process it started.
"""

import ctypes
import os
import re
import stat
import subprocess
import sys
import time

from tavik_pulse import PulseDaemon
from tavik_webdriver import APP_URL, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 120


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


def csp_refusals(tavik):
    return [line for line in tavik.driver_log().splitlines() if "Content Security Policy" in line or "Refused to" in line]


def open_to_others(roots):
    """Folders and files under the roots that another account could reach."""
    found = []
    for root in roots:
        for folder, dirs, files in os.walk(root):
            for name in [folder] + [os.path.join(folder, f) for f in dirs + files]:
                info = os.lstat(name)
                if not stat.S_ISLNK(info.st_mode) and info.st_mode & 0o077:
                    found.append(f"{name} {oct(info.st_mode & 0o777)}")
    return sorted(set(found))


def record_briefly(driver, work):
    """Records about 2.5 s from the virtual microphone and stops; returns the session folder."""
    sources = call(driver, "list_audio_sources", {}).get("ok") or []
    mics = [s for s in sources if s.get("description") == "VirtualMic"]
    expect("the virtual microphone is listed", len(mics), 1)
    started = call(driver, "start_recording", {"req": {"mic_source_id": mics[0]["id"], "title": "Private walk"}})
    expect("the recording starts", (started.get("ok") or {}).get("state"), "recording")
    # The recorded clock runs with the audio that arrived, so this waits for
    # 2.5 s of it, not for 2.5 s of a busy machine's time.
    wait_for("2.5 s recorded", lambda: ((call(driver, "recording_snapshot", {}).get("ok") or {})
                                          .get("recorded_ms", 0) >= 2500), timeout_s=45)
    folder = call(driver, "stop_recording", {}).get("ok")
    expect("the recording stops", call(driver, "recording_snapshot", {}), {"ok": None})
    expect("the session folder is in the profile",
           os.path.dirname(folder or "") == os.path.join(work, "profile", "sessions"), True)
    expect("the session's audio was written", any(
        files for _, _, files in os.walk(os.path.join(folder, "chunks"))), True)
    return folder


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(display, window):
    """Asks the X window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise Failure(f"cannot open the display {display}")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def visible_tavik_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavik$"], env=env, capture_output=True,
                           text=True, timeout=10)
    return [int(w) for w in found.stdout.split()]


def main_visible(driver):
    return call(driver, "shell:window_is_visible", {}).get("ok")


def show_mini(driver, env):
    """Shows the mini window as the back end does (the rail offers no Mini while it has no view)."""
    expect("show_mini_window", call(driver, "show_mini_window", {}), {"ok": None})
    wait_for("the main window steps aside", lambda: main_visible(driver) is False, timeout_s=10)
    return wait_for("the mini window is shown", lambda: visible_tavik_windows(env), timeout_s=10)[0]


def mini_window_leads_back(driver, tavik):
    """The mini window never strands the user: closing it, or Escape in it, brings the main
    window back; so does starting Tavik a second time."""
    env = tavik.env
    mini = show_mini(driver, env)
    close_window(env["DISPLAY"], mini)
    wait_for("closing the mini window brings the main window back", lambda: main_visible(driver) is True,
             timeout_s=10)
    print("ok: closing the mini window brings the main window back")

    mini = show_mini(driver, env)

    def escape_brings_main_back():
        # The mini window's page may still be loading when the window first shows: the key
        # is pressed again until the page takes it.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(mini)], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "key", "Escape"], env=env, check=True, timeout=10)
        time.sleep(0.5)
        return main_visible(driver) is True

    wait_for("Escape in the mini window brings the main window back", escape_brings_main_back, timeout_s=20,
             interval_s=0.5)
    print("ok: Escape in the mini window brings the main window back")

    show_mini(driver, env)
    second = subprocess.run([tavik.binary], env=env, capture_output=True, text=True, timeout=30)
    expect("a second start ends with status 1", second.returncode, 1)
    wait_for("a second start brings the main window back", lambda: main_visible(driver) is True, timeout_s=10)
    print("ok: a second start brings the running copy's main window back")


def viewable_top_windows(env):
    """The root window's mapped children, topmost first (xwininfo lists them in stacking order)."""
    listed = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                            timeout=10).stdout
    ids = [int(line.split()[0], 16) for line in listed.splitlines() if line.strip().startswith("0x")]
    return [w for w in ids if "IsViewable" in subprocess.run(["xwininfo", "-id", str(w)], env=env,
                                                              capture_output=True, text=True, timeout=10).stdout]


def window_property(env, window, name):
    """One property of a window as xprop prints its value (strings without their quotes); None when unset."""
    shown = subprocess.run(["xprop", "-id", str(window), name], env=env, capture_output=True, text=True,
                           timeout=10).stdout.strip()
    if " = " not in shown and " # " not in shown:
        return None
    value = shown.split(" = ", 1)[1] if " = " in shown else shown.split(" # ", 1)[1]
    return value.strip().strip('"')


def all_windows(env):
    listed = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True, text=True,
                            timeout=10).stdout
    return [int(line.split()[0], 16) for line in listed.splitlines() if line.strip().startswith("0x")]


def focused_window(env):
    return int(subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True,
                              timeout=10).stdout.strip() or 0)


def second_start_from_the_desktop(tavik):
    """A desktop launcher starts the program with a token that names the launch and the time of
    the click (DESKTOP_STARTUP_ID on X11). A second start hands it to the running copy, whose
    main window comes in front of another program's window carrying that token: a window
    manager that keeps windows from stealing the focus raises a window that answers a launch."""
    env = tavik.env
    main = wait_for("the main window shows", lambda: visible_tavik_windows(env), timeout_s=10)[0]
    cover = subprocess.Popen(["xmessage", "-geometry", "1280x800+0+0", "another program"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("another program's window is in front", lambda: viewable_top_windows(env)[0] != main, timeout_s=10)
        # The launch's click comes after the last key the user pressed in any window.
        own = [main, int(window_property(env, main, "_NET_WM_USER_TIME_WINDOW") or hex(main), 16)]
        last_key = max(int(window_property(env, window, "_NET_WM_USER_TIME") or 0) for window in all_windows(env))
        click = last_key + 1000
        token = f"tavik-e2e/launcher/{os.getpid()}-0-desk_TIME{click}"
        second = subprocess.run([tavik.binary], env={**env, "DESKTOP_STARTUP_ID": token}, capture_output=True,
                                text=True, timeout=30)
        expect("a second start ends with status 1", second.returncode, 1)
        expect("the terminal says Tavik already runs and its window came forward",
               "Tavik is already running for this profile \u2014 its window was brought forward." in second.stderr, True)
        expect("the terminal does not send the user to close the running copy",
               "close the other window" in second.stderr, False)
        wait_for("the main window comes in front of the other program's",
                 lambda: viewable_top_windows(env)[0] == main, timeout_s=10)
        expect("the main window has the focus", focused_window(env) in own, True)
        expect("the main window answers the launch", window_property(env, main, "_NET_STARTUP_ID"), token)
        expect("the launch's click is the window's user time",
               str(click) in [window_property(env, window, "_NET_WM_USER_TIME") for window in own], True)
        print("ok: a second start from the desktop brings the running copy's window in front, with its launch token")
    finally:
        cover.terminate()
        cover.wait(timeout=10)


def process_environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return [entry.decode(errors="replace") for entry in f.read().split(b"\0") if entry]


def tavik_process(tavik):
    """The pid of this test's running tavik: its program, started with this test's profile."""
    program = os.path.realpath(tavik.binary)
    profile = "TAVIK_PROFILE_DIR=" + tavik.env["TAVIK_PROFILE_DIR"]
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == program and profile in process_environ(pid):
                found.append(int(pid))
        except OSError:
            continue
    expect("one tavik process runs for the profile", len(found), 1)
    return found[0]


def children_of(pid):
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children", encoding="utf-8") as f:
                children += [int(child) for child in f.read().split()]
        except OSError:
            continue
    return children


def system_c_library_only(pid):
    """The C library, C++ and OpenMP runtime files PID maps that are not the system's (a system library
    may bring the system's OpenMP runtime, as Debian's libsoxr does; the engines need none)."""
    system = os.path.realpath("/lib/x86_64-linux-gnu")
    foreign = set()
    with open(f"/proc/{pid}/maps", encoding="utf-8") as f:
        for line in f:
            path = line[line.find("/"):].strip() if "/" in line else ""
            name = os.path.basename(path)
            if name.startswith(("libc.so", "libm.so", "libstdc++.so", "libgcc_s.so", "ld-linux", "libgomp")):
                if os.path.dirname(os.path.realpath(path)) != system:
                    foreign.add(path)
    return sorted(foreign)


def process_identity(tavik):
    """Tavik starts once, under its own name, on the system's C library, and hands its children
    no OpenMP setting: its web processes among them."""
    pid = tavik_process(tavik)
    with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
        expect("the process is named tavik", f.read().strip(), "tavik")
    children = children_of(pid)
    expect("the web view's processes are its children", bool(children), True)
    for process in [pid] + children:
        expect(f"no OpenMP setting in the environment of {process}",
               [entry for entry in process_environ(process) if entry.startswith(("OMP_", "GOMP_"))], [])
        expect(f"{process} maps the system's C library and C++ runtime only", system_c_library_only(process), [])


def run(binary):
    # The program makes everything private whatever mask it starts with.
    os.umask(0o022)
    tavik = TavikRun(binary)
    with PulseDaemon(tavik.env), tavik:
        driver = tavik.open_app()
        expect("window label", driver.execute("return window.__TAVIK_WINDOW_LABEL__;"), "main")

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

        # Private by default: after start-up, a new vault and a recording,
        # nothing the program made (profile with the sealed session and the
        # logs, configuration, web view data, caches) is open to other
        # accounts, although this test runs with a 022 mask.
        expect("machine-mode vault created", call(driver, "init_vault_machine_mode", {}).get("err"), None)
        expect("vault file written", os.path.isfile(os.path.join(tavik.work, "profile", "keys.vault.json")), True)
        session = record_briefly(driver, tavik.work)
        expect("the session is sealed", os.path.isfile(os.path.join(session, "key.json")), True)
        expect("the day log is written", bool(os.listdir(os.path.join(tavik.work, "profile", "logs"))), True)
        # The web view keeps its storage for this profile in its own
        # folders, none of it loose in the default profile's place.
        expect("web view data in the profile", os.path.isdir(os.path.join(tavik.work, "profile", "webview")), True)
        expect("nothing in the default profile", os.path.exists(os.path.join(tavik.work, "data", "tavik")), False)
        expect("nothing open to other users",
               open_to_others([os.path.join(tavik.work, sub) for sub in ("profile", "config", "data", "cache")]), [])

        # The page's own fonts and styles load under its content security
        # policy: every face the page uses loads, and the console (written to
        # the driver's log under automation) names no refusal.
        fonts = driver.execute_async(FONTS_SCRIPT)
        expect("styles applied", fonts["bodyFont"].startswith(("'Inter", '"Inter', "Inter")), True)
        expect("fonts used by the page loaded", fonts["loaded"] > 0 and not fonts["failed"], True)
        expect("no CSP refusal", csp_refusals(tavik), [])
        # The check above can see a refusal: an outside script is refused and said so.
        driver.execute("const s = document.createElement('script'); s.src = 'https://example.com/x.js';"
                       "document.head.appendChild(s); return null;")
        wait_for("an outside script is refused by the policy", lambda: csp_refusals(tavik), timeout_s=10)
        print("ok: an outside script is refused by the policy")

        process_identity(tavik)
        mini_window_leads_back(driver, tavik)
        second_start_from_the_desktop(tavik)

        driver.execute("window.location.href = 'https://example.com/'; return null;")
        time.sleep(0.5)
        expect("outside navigation refused", driver.execute("return window.location.href;"), APP_URL)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

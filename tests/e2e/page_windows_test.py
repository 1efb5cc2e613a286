#!/usr/bin/env python3
"""End-to-end test of the small windows and the views around them in the real application
(tavik under Xvfb through WebKitWebDriver, on a temporary profile, with a private PulseAudio
daemon), as a new user meets them after the first run:

Mini shows "--:--" -> "● Record" starts a recording with the virtual microphone, the clock
ticks, Pause, Resume, Stop asks and the main window finishes the recording -> "⤢" brings the
main window back -> a calendar feed served on loopback lists an event about to start, the
reminder window asks "Meeting starting" and "Open" prefills the record view on screen -> a microphone
held by parecord raises the meeting prompt and "30 min" snoozes it -> the Calendar view lists, syncs and dismisses -> About opens the legal dialog on the terms ->
a workflow is saved and History opens -> Mobile Sync says which port another program holds when
pairing cannot start, then shows a pairing key whose QR carries the pairing window's text.

Steps whose back end has not landed yet are listed in PENDING with the reason and skipped
(TAVIK_E2E_ALL=1 runs them anyway). Every state is checked for text that does not fit in all
three windows; with TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there.

Usage: page_windows_test.py <path of tavik>
"""

import os
import socket
import subprocess
import sys
import threading
import time
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from page_startup_test import Page, drop_queued_downloads, first_run
from pending_steps import pending_steps
from tavik_pulse import PulseDaemon
from tavik_webdriver import APP_URL, Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 420
EVENT_TITLE = "Design review"

PENDING = {}
step = pending_steps(PENDING)


def ics_stamp(moment):
    return moment.astimezone(timezone.utc).strftime("%Y%m%dT%H%M%SZ")


class Feed(BaseHTTPRequestHandler):
    """One calendar feed: an event that starts shortly after the test asks for it (`soon`), and
    one tomorrow. Each request writes the feed afresh."""
    soon = None

    def do_GET(self):
        now = datetime.now(timezone.utc)
        events = [("e2e-later", "Planning", now + timedelta(days=1, hours=1))]
        if Feed.soon is not None:
            events.insert(0, ("e2e-soon", EVENT_TITLE, Feed.soon))
        lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//tavik e2e//EN"]
        for uid, title, start in events:
            lines += ["BEGIN:VEVENT", f"UID:{uid}", f"DTSTAMP:{ics_stamp(now)}", f"DTSTART:{ics_stamp(start)}",
                      f"DTEND:{ics_stamp(start + timedelta(minutes=30))}", f"SUMMARY:{title}",
                      "ATTENDEE;CN=Ada Lovelace:mailto:ada@example.com", "END:VEVENT"]
        lines.append("END:VCALENDAR")
        body = ("\r\n".join(lines) + "\r\n").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/calendar")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_feed():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Feed)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Windows:
    """The three windows of one WebDriver session: the driver's first view is the main window,
    its next new windows are the mini and the reminder window."""

    def __init__(self, page):
        self.page = page
        self.driver = page.driver
        self.handles = {"main": self.driver.s("GET", "/window")}

    def open(self, label):
        handle = self.driver.s("POST", "/window/new", {"type": "window"})["handle"]
        self.handles[label] = handle
        self.switch(label)
        self.driver.s("POST", "/url", {"url": APP_URL})
        wait_for(f"the {label} page loads", lambda: self.driver.execute(
            "return document.readyState === 'complete' && window.__TAVIK_WINDOW_LABEL__;") == label, timeout_s=30)
        print(f"ok: the {label} window's page")

    def switch(self, label):
        self.driver.s("POST", "/window", {"handle": self.handles[label]})


def open_section(page, name):
    page.click("Settings")
    wait_for(f"the {name} section", lambda: page.js("""
        const nav = document.querySelector('nav[aria-label="Settings sections"]');
        const button = nav && [...nav.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);
        if (button) button.click();
        return !!button;""", name))


def snapshot_state(page):
    return (call(page.driver, "recording_snapshot", {}).get("ok") or {}).get("state")


def mini_time(page):
    return page.js("const el = document.querySelector('.mini__time'); return el ? el.textContent : null;")


def open_side_windows(windows):
    """Loads the mini and the reminder window's pages before anything can show them, as the app
    builds both hidden at start-up: a reminder that comes first would otherwise build its window
    outside the driver's reach."""
    windows.open("mini")
    windows.open("reminder")
    windows.switch("main")


def mini_window(page, windows):
    # The rail's Mini shows the mini window and hides the main one.
    page.click("Mini")
    windows.switch("mini")
    try:
        page.wait_text("No active recording")
    except Failure:
        print(page.js("return document.documentElement.outerHTML.slice(0, 3000);"))
        raise
    expect("the idle clock", mini_time(page), "--:--")
    # The microphone pictogram is drawn, not a glyph that a system without an emoji font shows
    # as an empty box.
    expect("the microphone pictogram is a drawing", page.js("""
        const mode = document.querySelector('.mini__mode');
        const drawing = mode && mode.querySelector('svg');
        const box = drawing ? drawing.getBoundingClientRect() : null;
        return !!box && box.width > 0 && box.height > 0 && mode.textContent.trim() === '';"""), True)
    page.check_screen("mini-idle")
    page.js("document.body.focus();")
    expect("mini focus order", page.tab_order(2), ["button:button Restore main window", "button:button ● Record"])

    page.click("● Record")
    wait_for("the recording starts", lambda: snapshot_state(page) == "recording", timeout_s=30)
    wait_for("the clock shows", lambda: mini_time(page) not in (None, "--:--"))
    first = mini_time(page)
    wait_for("the clock ticks", lambda: mini_time(page) != first, timeout_s=10)
    page.check_screen("mini-recording")
    page.click("Pause")
    wait_for("paused", lambda: snapshot_state(page) == "paused")
    page.wait_text("Resume")
    page.click("Resume")
    wait_for("recording again", lambda: snapshot_state(page) == "recording")
    page.click("Stop")
    page.wait_text("Stop recording?")
    page.check_screen("mini-stop-question")
    page.js("""[...document.querySelectorAll('.modal button')].find(b => b.textContent === 'Stop').click();""")
    # The main window's page finishes the recording it was told about.
    wait_for("the recording is finished", lambda: snapshot_state(page) not in ("recording", "paused"), timeout_s=60)
    page.wait_text("No active recording")
    page.click("⤢")
    windows.switch("main")
    page.wait_text("Library")
    print("ok: the main window is back")


def reminder_and_calendar(page, windows, feed):
    # Inside the 60 s lead by the time the feed is read and the scheduler checks.
    Feed.soon = datetime.now(timezone.utc) + timedelta(seconds=40)
    open_section(page, "Calendars")
    page.js("""
        const set = (sel, text) => {
          const el = document.querySelector(sel);
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
          el.dispatchEvent(new Event('input', {bubbles: true}));
        };
        set('#cal-name', 'Work');
        set('#cal-url', arguments[0]);""", f"http://127.0.0.1:{feed.server_port}/work.ics")
    page.click("Add subscription")
    wait_for("the feed is subscribed", lambda: call(page.driver, "list_calendar_subscriptions", {}).get("ok"))
    call(page.driver, "refresh_calendars", {})
    # The reminder comes while the record view is on screen, its form already filled.
    page.js("document.querySelector('[data-nav=\"record\"]').click();")
    page.wait_text("New recording")
    wait_for("the record view's own title", lambda: page.js(
        "const i = document.querySelector('input[placeholder=\"Meeting title\"]'); return i && i.value;"))
    # The scheduler checks at once and every 30 s; the event is within the 60 s lead.
    windows.switch("reminder")
    # The eyebrow is set in capitals by its style; its text is the prompt's own.
    wait_for("the reminder asks", lambda: page.js(
        "const el = document.querySelector('.reminder__eyebrow'); return el && el.textContent;") == "Meeting starting",
        timeout_s=75)
    page.wait_text(EVENT_TITLE)
    page.check_screen("reminder-calendar")
    page.js("document.body.focus();")
    expect("reminder focus order", page.tab_order(2), ["button:button Open", "button:button Dismiss"])
    page.click("Open")
    windows.switch("main")
    wait_for("the record view on screen takes the event", lambda: page.js(
        "const i = document.querySelector('input[placeholder=\"Meeting title\"]'); return i && i.value;") == EVENT_TITLE,
        timeout_s=20)
    page.check_screen("record-from-reminder")

    page.click("Calendar")
    page.wait_text("Planning")
    page.check_screen("calendar")
    page.click("↻ Sync")
    page.wait_text("Synced 1 calendar")
    page.js("document.querySelector('[aria-label=\"Dismiss event\"]').click();")
    print("ok: an event dismissed")


def meeting_prompt(page, windows, pulse):
    """Another program holding the microphone raises the meeting prompt; "30 min" snoozes it."""
    holder = subprocess.Popen(["parecord", "--device=virtual_mic", "--file-format=wav", os.devnull],
                              env=pulse.daemon_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        windows.switch("reminder")
        wait_for("the meeting prompt", lambda: page.js(
            "const el = document.querySelector('.reminder__eyebrow'); return el && el.textContent;")
            == "It seems a meeting has started.", timeout_s=60)
        page.check_screen("reminder-meeting")
        page.click("30 min")
        wait_for("the prompts are snoozed", lambda: ((call(page.driver, "machine_settings", {}).get("ok") or {})
                                                     .get("settings", {}).get("meeting_prompt") or {})
                 .get("snooze_until"))
        print("ok: meeting prompts snoozed for 30 minutes")
    finally:
        holder.terminate()
        holder.wait(timeout=10)
        windows.switch("main")


def dismiss_toasts(page):
    """Closes the notices left from earlier steps (the mini recording's status among them), which
    would otherwise lie over the dialogs that follow."""
    page.js("document.querySelectorAll('.bgfin-toast [aria-label=\"Dismiss\"]').forEach(b => b.click());")
    wait_for("no toast", lambda: not page.js("return document.querySelectorAll('.bgfin-toast').length;"))


def about(page):
    dismiss_toasts(page)
    open_section(page, "About")
    page.wait_text("Check for new version now")
    page.check_screen("about")
    page.click("View Terms & Privacy")
    page.wait_text("Terms & Privacy")
    expect("the legal dialog opens on the terms", page.js(
        "return document.querySelector('.doc-tab.is-on').textContent;"), "Terms of Service")
    page.check_screen("about-legal")
    page.click("Close")


def nerd_mode_on(page):
    call(page.driver, "update_machine_settings", {"patch": {"nerd_mode": True}})
    wait_for("the nerd views", lambda: page.js("return !!document.querySelector('[data-nav=\"tasks\"]');"))


@step("a finalized recording runs its webhook workflow")
def workflow_run(page):
    # A destination to send to: a step that names none is refused when saved.
    call(page.driver, "upsert_integration", {"req": {
        "name": "Receiver", "enabled": True, "webhook_url": "https://127.0.0.1:9/hook",
        "auth": {"type": "none"}, "payloads": {"summary": True}}})
    page.js("document.querySelector('[data-nav=\"tasks\"]').click();")
    page.wait_text("No workflows yet")
    page.click("New workflow")
    page.type_into("e.g. Client A design specs", "Send finished meetings")
    page.click("+ step")
    page.click("Send to integration")
    page.click("Save")
    page.wait_text("When recording finalized · every recording · 1 step")
    page.check_screen("workflows")
    page.js("document.querySelector('[data-nav=\"history\"]').click();")
    page.wait_text("Workflow runs and meetings pushed to your outbound destinations.")
    page.check_screen("history")


def key_shown(page):
    return page.js("return !!document.querySelector('[aria-label=\"Pairing code\"]');")


@step("a device pairs with the shown key, once no other program holds the sync port")
def pairing(page):
    open_section(page, "Mobile Sync")
    port = int(page.run.env["TAVIK_SYNC_PORT"])
    refusal = (f"Port {port} is in use by another program, so pairing can't start. Quit that program (it may be "
               "Tavik running for another user of this computer), then choose Pair a device again.")
    # Another program on the sync port, on every address, as a second server would take it.
    with socket.socket(socket.AF_INET6) as holder:
        holder.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        holder.bind(("::", port))
        holder.listen()
        page.click("Pair a device")
        page.wait_text(refusal)
        expect("no key shows while the port is held", key_shown(page), False)
        page.check_screen("mobile-sync-port-taken")
    page.click("Pair a device")
    wait_for("the key shows", lambda: key_shown(page))
    expect("the port's refusal is gone once the key shows", page.has_text(refusal), False)
    shown = page.js("return document.querySelector('[aria-label=\"Pairing code\"]').getAttribute('data-qr-text');")
    window = (call(page.driver, "sync_status", {}).get("ok") or {}).get("window") or {}
    expect("the QR carries the pairing window's text", shown, window.get("qr_text"))
    page.check_screen("mobile-sync-key")
    page.click("Cancel")
    page.wait_text("Pair a device")


def run(binary):
    feed = start_feed()
    try:
        tavik = TavikRun(binary)
        with PulseDaemon(tavik.env) as pulse, tavik:
            page = Page(tavik, tavik.open_app())
            first_run(page)
            drop_queued_downloads(page)
            windows = Windows(page)
            open_side_windows(windows)
            mini_window(page, windows)
            reminder_and_calendar(page, windows, feed)
            meeting_prompt(page, windows, pulse)
            about(page)
            nerd_mode_on(page)
            workflow_run(page)
            pairing(page)
            return 0
    finally:
        feed.shutdown()


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of a recording whose drive fills, in the real application (tavik under Xvfb
through WebKitWebDriver, a private PulseAudio daemon, a generated Whisper model), with the
profile's sessions folder on a 1 MB tmpfs:

first run -> a recording from the virtual microphone while speech plays -> the drive fills
about fifteen seconds in: the page says at once that the audio could not be saved, shows the
recording paused with Finish offered, and its clock never ran backwards -> Finish while the drive
is still full: the finalize fails and the page says so with Retry (its status file cannot be
written, so the page must not wait for it) -> the drive gets room again -> Retry: the meeting is
finalized, without a restart, and listed with the audio recorded before the drive filled.

Mounting a tmpfs needs the right to mount (root with CAP_SYS_ADMIN, as CI runs); where it is
missing the test says so and ends without running.

Usage: full_disk_test.py <path of tavik>
"""

import json
import os
import re
import subprocess
import sys
import time

from meeting_audio import make_meeting, play_meeting
from page_record_test import select_microphone, snapshot_state
from page_startup_test import Page, first_run
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 540
TITLE = "Disk filling up"
FULL_SIZE = "1m"
ROOMY_SIZE = "64m"


def mount_tmpfs(folder):
    os.makedirs(folder, mode=0o700, exist_ok=True)
    done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={FULL_SIZE},mode=0700", "tmpfs", folder],
                          capture_output=True, text=True, timeout=20)
    return done.returncode == 0, done.stderr.strip()


def clock_seconds(page):
    """The recording clock the page shows ("REC · 00:00:17"), in seconds; None when not shown."""
    text = page.js("const el = document.querySelector('.notebook'); return el ? el.innerText : '';")
    found = re.search(r"(?:REC|PAUSED) · (\d+):(\d\d):(\d\d)", text or "")
    if not found:
        return None
    hours, minutes, seconds = (int(part) for part in found.groups())
    return hours * 3600 + minutes * 60 + seconds


def record_until_full(page, pulse, work):
    page.click("Record")
    page.wait_text("New recording")
    select_microphone(page, "VirtualMic")
    page.type_into("Meeting title", TITLE)
    page.click("● Start recording")
    page.wait_text("❚❚ Pause recording", timeout_s=45)
    session = call(page.driver, "recording_snapshot", {})["ok"]["session_id"]
    shown = []
    tracks = make_meeting(os.path.join(work, "speech"), overlap_s=2.0, pause_s=1.0)
    with play_meeting(pulse, tracks):
        def paused_by_full_drive():
            value = clock_seconds(page)
            if value is not None:
                shown.append(value)
            return page.has_text("Recording paused — its audio could not be saved") and page.has_text("PAUSED ·")
        wait_for("the page says the audio could not be saved and shows the recording paused",
                 paused_by_full_drive, timeout_s=90, interval_s=0.25)
    print(f"ok: paused by the full drive at {shown[-1] if shown else '?'} s on the clock")
    expect("the recording is paused", snapshot_state(page), "paused")
    expect("Finish is offered", page.has_text("✦ Finish & summarize"), True)
    back = [(a, b) for a, b in zip(shown, shown[1:]) if b < a]
    expect("the clock never ran backwards", back, [])
    page.check_screen("paused-by-full-drive")
    return session


def first_chunk_seconds(page, session):
    """The length manifest.json gives the session's first chunk (it is sealed: read through the app)."""
    view = call(page.driver, "read_session", {"sessionId": session}).get("ok") or {}
    manifest = view.get("manifest_json") or {}
    if isinstance(manifest, str):
        manifest = json.loads(manifest)
    chunks = manifest.get("chunks") or []
    return (chunks[0].get("duration_seconds") or 0) if chunks else 0


def row(page, session):
    rows = call(page.driver, "list_sessions", {}).get("ok") or []
    found = [r for r in rows if r.get("session_id") == session]
    return found[0] if found else None


def run(binary):
    tavik = TavikRun(binary)
    tavik.install_generated_whisper_model()
    sessions = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "sessions")
    mounted, why = mount_tmpfs(sessions)
    if not mounted:
        print(f"not run: a tmpfs cannot be mounted here ({why})")
        return 0
    try:
        with PulseDaemon(tavik.env) as pulse, tavik:
            page = Page(tavik, tavik.open_app())
            first_run(page)
            session = record_until_full(page, pulse, tavik.work)

            # Finish while the drive is still full: the run fails, and the page says so with a
            # Retry instead of showing its first step for good.
            page.click("✦ Finish & summarize")
            wait_for("the recording stops", lambda: snapshot_state(page) in ("idle", None), timeout_s=60)
            started = time.monotonic()
            wait_for("the page says the finalize failed and offers Retry",
                     lambda: page.has_text(f"Couldn't finish {TITLE}") and page.has_text("Retry"), timeout_s=240)
            print(f"ok: the failed finalize reached the page {time.monotonic() - started:.1f} s after the stop")
            expect("no step of the finalize is shown any more", page.has_text("step 1 of 10"), False)
            page.check_screen("finalize-failed-on-full-drive")

            # The drive gets room again; Retry, in the same run of the application.
            subprocess.run(["mount", "-o", f"remount,size={ROOMY_SIZE}", sessions], check=True, timeout=20)
            page.click("Retry")
            wait_for("the meeting is finalized", lambda: (row(page, session) or {}).get("finalized_at_unix_seconds"),
                     timeout_s=360, interval_s=1)
            listed = row(page, session)
            expect("the meeting's title", listed.get("title"), TITLE)
            if (listed.get("duration_seconds") or 0) < 5:
                raise Failure(f"the finished meeting lists {listed.get('duration_seconds')} s")
            print(f"ok: the meeting is finished and listed with {listed['duration_seconds']} s")
            if first_chunk_seconds(page, session) < 5:
                raise Failure(f"the manifest's chunk holds {first_chunk_seconds(page, session)} s")
            print(f"ok: the manifest names the recorded audio: {first_chunk_seconds(page, session)} s")
            return 0
    finally:
        for _ in range(10):
            if subprocess.run(["umount", sessions], capture_output=True, timeout=20).returncode == 0:
                break
            time.sleep(1)


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

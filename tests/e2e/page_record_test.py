#!/usr/bin/env python3
"""End-to-end test of the record view in the real application (tavik under Xvfb
through WebKitWebDriver, on a temporary profile, with a private PulseAudio
daemon and a generated Whisper model):

first run -> the record view -> the virtual microphone is picked and its level
meter moves while a tone plays into it -> Start with a title -> espeak-ng speech
plays into the microphone and the system audio and captions appear -> Pause ->
Resume -> the microphone's module is unloaded: the device notice shows and the
recording goes on -> Pause -> Finish & summarize -> the recorder stops, the
session is listed with its title and the device notice is gone.

Steps whose back end has not landed yet are listed in PENDING with the reason
and skipped (TAVIK_E2E_ALL=1 runs them anyway).

Every state is checked for text that does not fit; with TAVIK_E2E_SHOTS set to
a folder a PNG of every state is saved there to be looked at.

Usage: page_record_test.py <path of tavik>
"""

import os
import subprocess
import sys
import time

from meeting_audio import make_meeting, play_meeting
from page_startup_test import Page, first_run
from pending_steps import pending_steps
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 420
TITLE = "Quarterly planning"
# The notices of a microphone that went away: switched to another one, retried, or its
# reconnection failed.
MIC_GONE_NOTICES = ("audio-mic-failover", "audio-mic-retrying", "audio-reconnect-Mic")

PENDING = {}
step = pending_steps(PENDING)



def select_microphone(page, description):
    wait_for("the microphone list", lambda: page.js("""
        const select = document.querySelector('[role=combobox][aria-label="Microphone"]');
        if (select) select.click();
        return !!select;"""))
    wait_for(f"the microphone {description} is offered", lambda: page.js("""
        const option = [...document.querySelectorAll('[role=option]')].find(o => o.textContent === arguments[0]);
        if (option) option.click();
        return !!option;""", description))
    wait_for(f"{description} is chosen", lambda: page.js(
        "return document.querySelector('[role=combobox][aria-label=\"Microphone\"]').textContent;").startswith(
        description))


def snapshot_state(page):
    answer = call(page.driver, "recording_snapshot", {})
    return (answer.get("ok") or {}).get("state")


def meter_level(page):
    return page.js("""
        const meter = document.querySelector('[role=meter][aria-label="Microphone level"]');
        return meter ? Number(meter.getAttribute('aria-valuenow')) : null;""")


@step("the level meter moves while a tone plays")
def check_meter(page, pulse, work):
    tone = os.path.join(work, "tone.wav")
    subprocess.run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "8", "sine", "440", "vol", "0.5"],
                   check=True, timeout=30)
    player = subprocess.Popen(["paplay", "--device=headset", tone], env=pulse.daemon_env)
    try:
        wait_for("the meter moves", lambda: (meter_level(page) or 0) > 5, timeout_s=15)
        print(f"ok: the meter reads {meter_level(page)} while the tone plays")
        page.check_screen("meter-with-tone")
    finally:
        player.terminate()
        player.wait(timeout=10)
    wait_for("the meter falls back", lambda: (meter_level(page) or 0) < 5, timeout_s=15)


def start_form(page, pulse, work):
    page.click("Record")
    page.wait_text("New recording")
    select_microphone(page, "VirtualMic")
    check_meter(page, pulse, work)
    page.type_into("Meeting title", TITLE)
    page.check_screen("record-form")


def caption_lines(page):
    return page.js("""
        return [...document.querySelectorAll('.notebook__transcript .turn')]
          .filter(t => !t.classList.contains('turn--pause') && !t.classList.contains('turn--pending'))
          .map(t => t.textContent.trim()).filter(Boolean);""")


@step("captions appear from speech")
def check_captions(page, pulse, work):
    tracks = make_meeting(os.path.join(work, "speech"), overlap_s=2.0, pause_s=1.0)
    with play_meeting(pulse, tracks):
        lines = wait_for("captions appear", lambda: caption_lines(page), timeout_s=60)
    print(f"captions: {lines[:4]}")
    page.check_screen("captions")


def notice_shown(page):
    return page.js("""
        const ids = arguments[0];
        const toast = [...document.querySelectorAll('[data-toast-id]')].find(t => ids.includes(t.dataset.toastId));
        return toast ? toast.textContent : null;""", list(MIC_GONE_NOTICES))


@step("the device notice shows when the microphone goes")
def check_device_notice(page):
    try:
        text = wait_for("the device notice", lambda: notice_shown(page), timeout_s=45)
    except Failure:
        shown = page.js("return [...document.querySelectorAll('[data-toast-id]')].map(t => t.dataset.toastId);")
        raise Failure(f"no device notice within 45 s; the toasts shown: {shown}")
    print(f"notice: {text}")
    page.check_screen("device-notice")


def record(page, pulse, work):
    page.click("● Start recording")
    page.wait_text("❚❚ Pause recording", timeout_s=45)
    expect("the recording runs", snapshot_state(page), "recording")
    page.wait_text("REC ·")
    page.check_screen("recording")
    check_captions(page, pulse, work)

    page.click("❚❚ Pause recording")
    page.wait_text("▶ Resume")
    page.wait_text("PAUSED ·")
    expect("the recording is paused", snapshot_state(page), "paused")
    page.check_screen("paused")

    page.click("▶ Resume")
    page.wait_text("❚❚ Pause recording", timeout_s=45)
    expect("the recording runs again", snapshot_state(page), "recording")

    # The microphone goes away in the middle of the meeting; the recording goes on.
    pulse.pactl("unload-module", pulse.module_of_source("virtual_mic"))
    check_device_notice(page)
    time.sleep(3)
    expect("the recording goes on without its microphone", snapshot_state(page), "recording")
    page.wait_text("REC ·")
    page.check_screen("microphone-gone")


def finish(page):
    session = call(page.driver, "recording_snapshot", {})["ok"]["session_id"]
    page.click("❚❚ Pause recording")
    page.wait_text("✦ Finish & summarize")
    page.click("✦ Finish & summarize")
    wait_for("the recording stops", lambda: snapshot_state(page) in ("idle", None), timeout_s=60)

    def listed():
        rows = call(page.driver, "list_sessions", {}).get("ok") or []
        return [row for row in rows if row.get("id", row.get("session_id")) == session]

    rows = wait_for("the session is in the library", listed, timeout_s=30)
    expect("the library row's title", rows[0].get("title"), TITLE)
    # The notices of the microphone that went away belong to the recording, not to the library.
    wait_for("the device notices are gone", lambda: notice_shown(page) is None, timeout_s=10)
    print("ok: no device notice stays after the recording")
    page.check_screen("finished")


def run(binary):
    tavik = TavikRun(binary)
    tavik.install_generated_whisper_model()
    with PulseDaemon(tavik.env) as pulse, tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        start_form(page, pulse, tavik.work)
        record(page, pulse, tavik.work)
        finish(page)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

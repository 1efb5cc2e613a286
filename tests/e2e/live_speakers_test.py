#!/usr/bin/env python3
"""End-to-end test of live speaker naming in the real application (tavik under Xvfb through
WebKitWebDriver, a private PulseAudio daemon, generated models for speech, voiceprints and the
streaming diarizer, a fresh temporary profile with a passphrase):

1. live speaker names on; a recording whose system side is two remote voices taking turns,
   espeak-ng speech over pulsed tones of each voice's own pitches: "live-speakers" events
   bring two slots of the system track, and the record view labels the captions by them;
2. stop: the overlays live_speakers.*.json are in the session folder, sealed; the finalize
   reaches done without a live naming worker or the live diarize pass running late; the
   diarization logs system turn embeddings taken from the live pass; the transcript has
   speakers; the overlays are gone;
3. the first remote speaker's voice is enrolled as "Alice"; a second recording of the same
   voices names a slot "Alice" live; locking the vault mid-recording turns the names into
   ordinals in the next update, and they stay so after the unlock.

The generated streaming diarizer hears slot 0 in a 200 Hz tone and slot 1 in a 560 Hz one;
the generated segmentation model hears its speakers 0 and 1 in 250 Hz and 600 Hz tones and
the generated "voices" speaker encoder knows a voice by the bands a steady tone holds level, so
each voice carries both of its tones, steady under its words; the speech is quieter than
espeak-ng writes it, so that the diarizer's slots follow the tones. Three turns are too few for
the finalize to count the remote voices itself, so before the enrolment the test asks for two,
as the participants panel does. Steps that do not pass yet are listed in PENDING with
the reason and skipped (TAVIK_E2E_ALL=1 runs them anyway). With TAVIK_E2E_SHOTS set to a folder
a PNG of every state is saved there.

Usage: live_speakers_test.py <path of tavik>
"""

import array
import json
import math
import os
import random
import re
import sys
import time

from meeting_audio import RATE, place, speak, wait_played, write_wav, play_meeting
from meeting_library_test import install_models
from meeting_test import (check_sealed, finalize_stage, finish_recording, log_lines, ok_of, open_record_form,
                          session_folder, set_passphrase, start_recording)
from page_settings_test import machine, open_section
from page_startup_test import PASSPHRASE, Page, first_run
from pending_steps import pending_steps
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, run_with_deadline, wait_for

DEADLINE_S = 360
TITLE = "Remote office sync"
SECOND_TITLE = "Remote office again"
OVERLAYS = ("live_speakers.system.json", "live_speakers.mic.json")
SEALED_MAGICS = (b"TSS1", b"TSE1", b"TSR1")
# (espeak-ng voice, tone of the streaming diarizer's slot, tone of segmentation and the prints)
VOICES = [("en-gb+f3", 200.0, 250.0), ("en-us+m7", 560.0, 600.0)]
# One sentence a turn, and the meeting under 30 s: when the live captions leave too much
# uncovered, the finalize transcribes the system track again, and the generated Whisper model
# takes about a minute for each 30 s of it.
TURNS = [
    ("Thanks for having me. From the remote office we share the numbers of the last quarter.", 0),
    ("The hiring plan is ready and the design review moves to next week.", 1),
    ("We will send the quarterly figures on Friday and join the next call.", 0),
]
# The second meeting (line, voice): the live naming prints a slot from ten seconds of its voice
# alone, so the first voice speaks three turns in a row before the other answers, and the
# meeting goes on long enough for updates after the vault locks and unlocks.
AGAIN_TURNS = [
    ("Thanks for having me. From the remote office we share the numbers of the last quarter.", 0),
    ("We will send the quarterly figures on Friday and join the next call.", 0),
    ("Hello again, this is the remote office with the update on the figures.", 0),
    ("The remote office also checks the travel costs before the next quarter.", 0),
    ("The hiring plan is ready and the design review moves to next week.", 1),
    ("The figures are final and the hiring plan is approved.", 0),
    ("I agree with the budget and I take the design review.", 1),
]
# The segmentation's and the prints' tone at about 0.09 of full scale, above the voices
# segmentation's activity threshold; the streaming diarizer's tone at about 0.24, so that its
# slot follows the tone rather than the speech over it.
TONE_PEAK = 3000
DIARIZER_TONE_PEAK = 8000
MIC_NOISE_PEAK = 20
# The speech a quarter as loud as espeak-ng writes it (its level about the tones'): louder, its
# harmonics wake the streaming diarizer's other slots under one voice, and the live naming
# prints a slot only from audio where that slot alone is active.
SPEECH_GAIN = 0.25


# Steps that do not pass yet, with why; skipped unless TAVIK_E2E_ALL=1.
PENDING = {}
step = pending_steps(PENDING)


def ok(answer, label):
    return ok_of(answer, label)


def voiced(clip, diarizer_hz, print_hz):
    """The clip with its voice's two tones under it, steady from its first sample to its last,
    as the meetings of speaker_audio.py carry theirs: the generated voices encoder knows a voice
    by the bands a steady tone holds level, so each voice's print stands apart from the other's."""
    out = array.array("h")
    for i, value in enumerate(clip):
        v = (SPEECH_GAIN * value + DIARIZER_TONE_PEAK * math.sin(2 * math.pi * diarizer_hz * i / RATE) +
             TONE_PEAK * math.sin(2 * math.pi * print_hz * i / RATE))
        out.append(max(-32768, min(32767, int(v))))
    return out


def make_remote_meeting(folder, turns=TURNS, name="remote", lead_s=2.0, gap_s=2.5):
    """The remote voices' turns on the system side (by default A, B, A); room noise on the mic.
    The pauses between the turns are long enough for the live captions to close a line."""
    os.makedirs(folder, exist_ok=True)
    system = array.array("h")
    at = lead_s
    for i, (line, who) in enumerate(turns):
        voice, diarizer_hz, print_hz = VOICES[who]
        clip = voiced(speak(line, voice, os.path.join(folder, f"{name}-turn{i}.wav")), diarizer_hz, print_hz)
        place(system, clip, at)
        at += len(clip) / RATE + gap_s
    system.extend([0] * int(gap_s * RATE))
    noise = random.Random(7)
    mic = array.array("h", (noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK) for _ in range(len(system))))
    paths = {"mic": os.path.join(folder, f"{name}-mic.wav"), "system": os.path.join(folder, f"{name}-system.wav")}
    write_wav(paths["mic"], mic)
    write_wav(paths["system"], system)
    return dict(paths, seconds=len(system) / RATE)


def live_names_on(page):
    page.click("Settings")
    open_section(page, "Recordings")
    page.js("const s = document.querySelector('[role=switch][aria-label=\"Live speaker names\"]');"
            "if (s.getAttribute('aria-checked') !== 'true') s.click();")
    wait_for("live speaker names on", lambda: machine(page).get("live_speaker_names") is True)


def hook_events(page):
    """Keeps every "live-speakers" payload the page receives in window.__liveSpeakers."""
    page.js("""
        const ipc = window.__TAVIK_IPC__;
        if (!ipc.__liveSpeakersKept) {
          const deliver = ipc.event;
          window.__liveSpeakers = [];
          ipc.event = function (name, payload) {
            if (name === 'live-speakers') window.__liveSpeakers.push(payload);
            return deliver.call(this, name, payload);
          };
          ipc.__liveSpeakersKept = true;
        }""")


def events_of(page, session, since=0):
    events = page.js("return window.__liveSpeakers || [];") or []
    return [e for e in events[since:] if e.get("session_id") == session]


def event_count(page):
    return page.js("return (window.__liveSpeakers || []).length;")


def system_slots(events):
    """The system track's slots as the page holds them after these events: slot -> entry. A
    full event replaces them; any other appends its closed turns to the slot's."""
    slots = {}
    for event in events:
        if event.get("track") != "system":
            continue
        if event.get("full"):
            slots = {}
        for entry in event.get("tracks", []):
            kept = slots.get(entry["slot"])
            turns = (kept["turns"] if kept and not event.get("full") else []) + entry.get("turns", [])
            slots[entry["slot"]] = dict(entry, turns=turns)
    return slots


def spoken(entry):
    return bool(entry.get("turns") or entry.get("open"))


def shown_labels(page):
    return page.js("return [...document.querySelectorAll('.notebook__transcript .who')]"
                   ".map(w => w.textContent.trim());") or []


@step("live-speakers events bring two slots of the system track")
def check_two_slots_live(page, session):
    def two():
        slots = {s: e for s, e in system_slots(events_of(page, session)).items() if spoken(e)}
        return slots if len(slots) >= 2 else None
    slots = wait_for("two system slots in live-speakers events", two, timeout_s=60, interval_s=0.5)
    print(f"ok: live slots of the system track: {[(s, e['name']) for s, e in sorted(slots.items())]}")


@step("the record view labels the captions by both slots")
def check_labels_shown(page, session):
    def labelled():
        labels = {l for l in shown_labels(page) if l.startswith("Speaker ")}
        return labels if len(labels) >= 2 else None
    try:
        labels = wait_for("two speakers labelled in the record view", labelled, timeout_s=30, interval_s=0.5)
    except Failure:
        lines = page.js("return [...document.querySelectorAll('.notebook__transcript .turn')]"
                        ".map(t => t.textContent.trim());")
        latest = system_slots(events_of(page, session))
        raise Failure(f"the record view labels {shown_labels(page)}; its lines {lines}; the slots "
                      f"{json.dumps(latest)[:1200]}")
    print(f"ok: the record view labels the captions {sorted(labels)}")
    page.check_screen("live-speakers")


def overlays_in(folder):
    return [name for name in OVERLAYS if os.path.exists(os.path.join(folder, name))]


@step("at stop the overlays are written sealed")
def check_overlays_sealed(tavik, session):
    folder = session_folder(tavik, session)
    wait_for("the system track's overlay", lambda: "live_speakers.system.json" in overlays_in(folder),
             timeout_s=60, interval_s=0.1)
    for name in overlays_in(folder):
        with open(os.path.join(folder, name), "rb") as f:
            head = f.read(4)
        if head not in SEALED_MAGICS:
            raise Failure(f"{name} is not sealed: it starts {head!r}")
    print(f"ok: sealed overlays after the stop: {overlays_in(folder)}")


def follow_finalize(page, session):
    resumed = []

    def reached():
        stage = finalize_stage(page, session)
        if stage == "error":
            raise Failure(f"the finalize of {session} failed: "
                          f"{json.dumps(call(page.driver, 'read_finalize_status', {'sessionId': session}))[:400]}")
        # The status may say awaiting-labels while the finalize still holds the recording (and
        # at the next poll while the resumed one runs): a resume refused as still being processed
        # is tried again at a later poll, and one accepted is not sent again.
        if stage == "awaiting-labels" and not resumed:
            answer = call(page.driver, "recording_resume_finalize",
                          {"req": {"session_id": session, "skip_label_gate": True}})
            if ((answer or {}).get("err") or {}).get("code") != "TAVIK-E014":
                ok(answer, "recording_resume_finalize")
                resumed.append(True)
        return stage == "done"
    wait_for(f"the finalize of {session} is done", reached, timeout_s=200, interval_s=0.25)


@step("the finalize takes the live pass, gives the transcript speakers and removes the overlays")
def check_finalized(page, tavik, session):
    follow_finalize(page, session)
    log = "\n".join(log_lines(tavik))
    late = [line for line in log.splitlines()
            if session in line and ("still running" in line or "not finished after" in line)]
    if late:
        raise Failure(f"a live worker ran late: {late}")
    taken = re.search(rf"diarize {re.escape(session)}: (\d+) of (\d+) system turn embedding\(s\) came from the live "
                      rf"pass", log)
    if not taken or int(taken.group(1)) == 0:
        lines = [line for line in log.splitlines() if "diariz" in line]
        raise Failure(f"diarization took no embedding from the live pass: {lines[-8:]}")
    print(f"ok: {taken.group(1)} of {taken.group(2)} system turn embeddings came from the live pass")
    rows = ok(call(page.driver, "list_session_speakers", {"sessionId": session}), "list_session_speakers") or []
    remote = [r for r in rows if r.get("side") == "remote"]
    if not remote:
        raise Failure(f"the transcript has no remote speaker: {json.dumps(rows)[:400]}")
    print(f"ok: speakers {[(r['cluster_id'], r.get('side')) for r in rows]}")
    folder = session_folder(tavik, session)
    wait_for("the overlays are removed", lambda: not overlays_in(folder), timeout_s=30)
    print("ok: the overlays are gone once the transcript has speakers")


def enrol(page, session, cluster_id):
    ok(call(page.driver, "enroll_voiceprint_from_speaker", {"req": {
        "session_id": session, "cluster_id": cluster_id, "display_name": "Alice"}}), "enrol")


@step("an enrolled voice names a slot live, and locking the vault turns the name into an ordinal")
def check_named_then_locked(page, pulse, tracks, enrolled_from):
    # Three turns are too few for the finalize to count the remote voices itself (it takes one);
    # the user asks for two on the remote side, as the participants panel's Re-diarize does.
    grouped = ok(call(page.driver, "diarize_session", {"sessionId": enrolled_from, "expectedSpeakers": 2,
                                                       "track": "others"}), "diarize_session")
    remote = ok(call(page.driver, "list_session_speakers", {"sessionId": enrolled_from}), "list_session_speakers")
    remote = [r for r in remote or [] if r.get("side") == "remote"]
    if len(remote) != 2:
        raise Failure(f"the remote voices did not separate: {json.dumps(grouped)[:400]}; "
                      f"speakers {json.dumps(remote)[:400]}")
    print(f"ok: two remote speakers after asking for two: {[r['cluster_id'] for r in remote]}")
    enrol(page, enrolled_from, remote[0]["cluster_id"])
    print("ok: the first remote speaker enrolled as Alice")
    open_record_form(page, SECOND_TITLE)
    session = start_recording(page)
    with play_meeting(pulse, tracks) as players:
        check_named_and_lock(page, session)
        wait_played(players, timeout_s=tracks["seconds"] + 30)
    finish_recording(page)


def check_named_and_lock(page, session):
    def named():
        slots = system_slots(events_of(page, session))
        return [e for e in slots.values() if (e.get("name") or {}).get("display_name") == "Alice"] or None
    try:
        wait_for("a slot named Alice live", named, timeout_s=60, interval_s=0.5)
    except Failure:
        seen = sorted({json.dumps(e.get("name")) for ev in events_of(page, session) for e in ev.get("tracks", [])})
        raise Failure(f"no slot named Alice; the names the events gave: {seen}")
    print("ok: a system slot is named Alice while recording")
    page.check_screen("named-alice")
    before = event_count(page)
    ok(call(page.driver, "lock_vault", {}), "lock_vault")

    def ordinals():
        later = events_of(page, session, since=before)
        if not later:
            return None
        slots = system_slots(events_of(page, session))
        return slots if slots and all("ordinal" in (e.get("name") or {}) for e in slots.values()) else None
    slots = wait_for("the names become ordinals after the lock", ordinals, timeout_s=60, interval_s=0.5)
    print(f"ok: after the lock the slots are {[(s, e['name']) for s, e in sorted(slots.items())]}")
    # While recording the page stays on the record view; the vault opens by its command.
    ok(call(page.driver, "unlock_vault", {"passphrase": PASSPHRASE}), "unlock_vault")
    after_unlock = event_count(page)
    wait_for("an update after the unlock", lambda: events_of(page, session, since=after_unlock), timeout_s=30)
    slots = system_slots(events_of(page, session))
    if any("voice_id" in (e.get("name") or {}) for e in slots.values()):
        raise Failure(f"a name came back after the unlock: {json.dumps(slots)[:400]}")
    print("ok: the names stay ordinals after the unlock")


def run(binary):
    tavik = TavikRun(binary)
    install_models(tavik)
    tracks = make_remote_meeting(os.path.join(tavik.work, "speech"))
    started = time.monotonic()
    with PulseDaemon(tavik.env) as pulse, tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        set_passphrase(page)
        live_names_on(page)
        hook_events(page)

        open_record_form(page, TITLE)
        session = start_recording(page)
        with play_meeting(pulse, tracks) as players:
            check_two_slots_live(page, session)
            wait_played(players, timeout_s=tracks["seconds"] + 30)
        check_labels_shown(page, session)
        time.sleep(1.0)
        finish_recording(page)
        check_overlays_sealed(tavik, session)
        check_finalized(page, tavik, session)
        check_sealed(tavik, session)
        again = make_remote_meeting(os.path.join(tavik.work, "speech"), AGAIN_TURNS, "again")
        check_named_then_locked(page, pulse, again, session)
        print(f"whole test {time.monotonic() - started:.0f} s")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of the speech model a new user's first run sets up, in the real application
(tavik under Xvfb through WebKitWebDriver, on a temporary profile, with a private PulseAudio
daemon):

1. The streaming recogniser's host cannot be reached (its name does not resolve): the first-run
   plan queues it, and within seconds, not minutes of retries, the plan's Transcription row and
   the download toast say the host could not be reached, in the host's own words
   ("Could not resolve host: models.invalid"), with Retry; Settings -> Providers, Nerd Mode off,
   offers the row's "Retry download" and holds no other button.
2. Started again with a loopback HTTPS host that serves a generated recogniser laid out as its
   public int8 export is (decoder.int8.onnx and joiner.int8.onnx among its four files): the
   download whose host could not be reached is tried again by itself at the start, with no Retry
   click; it is installed and in use, no toast says it failed, and Providers shows it enabled.
3. A recording's live engine is the downloaded recogniser, and speech played into the
   microphone gives captions in its words. Over a meeting of two minutes whose two sides take
   turns (the microphone at 2, 30, 59, 89 and 108 s), every utterance of either side becomes a
   line of its own, on its side, in the order spoken; none is left as a pending line once the
   meeting is over, and the live transcript keeps them all. (The generated recogniser writes
   the same few words whatever it hears, so the microphone's lines share their words with what
   the other side said before them; they were taken for its echo and lost.)

Usage: first_run_models_test.py <path of tavik>
"""

import array
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from meeting_audio import (MIC_NOISE_PEAK, RATE, place, play_meeting, room_noise, speak, wait_played,  # noqa: E402
                           write_wav)
from model_server import ModelServer  # noqa: E402
from page_record_test import select_microphone, snapshot_state  # noqa: E402
from page_startup_test import Page  # noqa: E402
from tavik_pulse import PulseDaemon  # noqa: E402
from tavik_webdriver import KEY_ENTER, TavikRun, call, expect, run_with_deadline, wait_for  # noqa: E402

DEADLINE_S = 560
NEMOTRON = "nemotron-speech-streaming-en-0.6b-560ms-int8"
UNRESOLVABLE = "https://models.invalid/nemotron"
# A failed download is shown within this time: the queue does not wait on a host that cannot
# answer (five attempts a minute apart took some five minutes).
PROMPT_S = 15
# The files of the public export as its host names them, and the names the engine loads.
PUBLISHED = {"encoder.int8.onnx": "encoder.int8.onnx", "decoder.onnx": "decoder.int8.onnx",
             "joiner.onnx": "joiner.int8.onnx", "tokens.txt": "tokens.txt"}
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def generated_recogniser(work):
    """The generated recogniser's public layout, and the catalogue row that pins it."""
    out = os.path.join(work, "generated-recogniser")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "nemotron_models.py"), out], check=True, timeout=120,
                   stdout=subprocess.DEVNULL)
    folder = os.path.join(out, "nemotron", "public")
    files = []
    for name, published in PUBLISHED.items():
        with open(os.path.join(folder, published), "rb") as f:
            data = f.read()
        files.append({"name": name, "size": len(data), "sha256": hashlib.sha256(data).hexdigest(),
                      "published": published})
    return folder, {"id": NEMOTRON, "files": files}


def toast_text(page, toast_id):
    return page.js("const t = document.querySelector(`[data-toast-id='${arguments[0]}']`); "
                   "return t ? t.textContent : null;", toast_id)


def plan_status(page, what):
    return page.js("""
        const row = [...document.querySelectorAll('.plan-row')].find(r =>
          r.querySelector('.plan-row__what').textContent === arguments[0]);
        return row ? row.querySelector('.plan-row__status').textContent : null;""", what)


def through_the_wizard(page):
    """Terms, consent and the wizard's steps up to its plan, as a new user takes them."""
    page.wait_phase("eula")
    page.click("I have read and agree to the Terms of Service and Privacy Policy.", tag="input")
    page.click("I agree — continue")
    page.wait_phase("consent")
    page.js("for (const box of document.querySelectorAll('input[type=checkbox]')) if (!box.checked) box.click();")
    page.click("I acknowledge — continue")
    page.wait_phase("welcome")
    page.click("Get started")
    page.wait_text("What is your name?")
    page.driver.press("Ada Lovelace", KEY_ENTER)
    page.wait_text("Step 3 / 5 — Microphone")
    wait_for("the microphone list", lambda: not page.has_text("Detecting devices…"))
    page.click("Continue")
    page.wait_text("Would you like live speaker names?")
    page.click("Continue")
    page.wait_text("Here's how Tavik is set up")


def unreachable_host(page):
    through_the_wizard(page)
    shown_at = time.monotonic()
    status = wait_for("the plan says the download failed", lambda: (lambda s: s if s and s.startswith("failed")
                                                                   else None)(plan_status(page, "Transcription")),
                      timeout_s=PROMPT_S)
    print(f"ok: after {time.monotonic() - shown_at:.1f} s the plan reads {status!r}")
    expect("the plan's transcription row", status,
           "failed: Tavik could not reach the download server (Could not resolve host: models.invalid)")
    page.check_screen("plan-host-unreachable")
    page.click("Start using Tavik")
    page.wait_phase("main")
    # The toast tells the failure once and goes after a while; the plan and Providers keep it.
    toast = wait_for("the download toast", lambda: toast_text(page, "download-asr"))
    expect("the toast says why, with the host's words", "Tavik could not reach the download server "
           "(Could not resolve host: models.invalid). Check your internet connection, then try again." in toast, True)
    expect("the toast offers Retry", "Retry" in toast, True)
    page.click("I saved my recovery key", tag="input")
    page.click("Done")
    wait_for("the words dialog closes", lambda: not page.has_text("Your recovery key"))

    # Providers, Nerd Mode off: the row offers its retry, and nothing waits on it.
    page.click("Settings")
    page.click("Providers")
    page.wait_text("Local transcription")
    buttons = wait_for("the streaming recogniser's row", lambda: page.js(
        """const row = document.querySelector(`.asr-model[data-model='${arguments[0]}']`);
           return row ? [...row.querySelectorAll('button')].map(b => [b.textContent, b.disabled]) : null;""",
        NEMOTRON))
    expect("the row's buttons", buttons, [["Retry download", False], ["Cancel", False]])
    expect("no button of the list waits", page.js(
        "return [...document.querySelectorAll('.asr-models button')].filter(b => b.disabled).length;"), 0)
    expect("the list says why", page.has_text("Tavik could not reach the download server (Could not resolve host: "
                                              "models.invalid). Check your internet connection, then try again."), True)
    page.check_screen("providers-host-unreachable")
    # The failure stays told here; its toast does not lie over every page for the session.
    wait_for("the failed download's toast goes by itself", lambda: toast_text(page, "download-asr") is None,
             timeout_s=20)
    expect("the list still says why", page.has_text("Tavik could not reach the download server"), True)


def streaming_row(page):
    return next(r for r in call(page.driver, "list_asr_models", {})["ok"] if r["id"] == NEMOTRON)


def served_host(page):
    page.wait_phase("main")
    # Its host could not be reached at the first run: this start tries the download again.
    wait_for("the speech model is installed without a Retry click", lambda: streaming_row(page)["installed"],
             timeout_s=60)
    print("ok: the download whose host could not be reached ran again at the start")
    expect("no toast says the download failed",
           "Could not resolve host" in (toast_text(page, "download-asr") or ""), False)
    row = streaming_row(page)
    expect("the streaming recogniser is installed and in use", (row["installed"], row["active"]), (True, True))
    page.click("Settings")
    page.click("Providers")
    page.wait_text("● Enabled")
    page.check_screen("providers-recogniser-enabled")


# The turns of the two-minute meeting: (side, start in seconds, words).
TURNS = [
    ("mic", 2, "Good morning everyone, let us start with the budget."),
    ("system", 10, "Thanks for having me, we can share the numbers."),
    ("system", 17, "The last quarter went well for the remote office."),
    ("system", 24, "Hiring is the next thing on our list."),
    ("mic", 30, "That sounds good, what about the travel costs?"),
    ("system", 40, "They went up a little after the customer visits."),
    ("system", 48, "We expect them to fall again next month."),
    ("mic", 59, "Then we keep the plan as it is for now."),
    ("system", 70, "Agreed, we will send the figures on Friday."),
    ("system", 78, "And the release notes two weeks before the launch."),
    ("mic", 89, "Please add that to the minutes of this call."),
    ("system", 98, "Done, I have written it down."),
    ("mic", 108, "Thank you all, see you next week."),
    ("system", 115, "Thanks, goodbye."),
]
MEETING_S = 122


def make_turns(folder):
    """The meeting of TURNS: each side's utterances in its own voice, silent between them (the
    microphone with its faint room noise)."""
    os.makedirs(folder, exist_ok=True)
    tracks = {"mic": array.array("h", [0] * int(MEETING_S * RATE)),
              "system": array.array("h", [0] * int(MEETING_S * RATE))}
    for i, (side, at_s, words) in enumerate(TURNS):
        clip = speak(words, "en-us" if side == "mic" else "en-gb+f3", os.path.join(folder, f"turn{i}.wav"))
        place(tracks[side], clip, at_s)
    noise = random.Random(7)
    mic = tracks["mic"]
    for i, value in enumerate(mic):
        mic[i] = max(-32768, min(32767, value + noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK)))
    paths = {side: os.path.join(folder, f"turns-{side}.wav") for side in tracks}
    for side, track in tracks.items():
        write_wav(paths[side], track[:int(MEETING_S * RATE)])
    return paths


def caption_lines(page):
    """The caption lines as the page shows them: side, start (s) and text; and the pending line."""
    return page.js("""
        const pane = document.querySelector('.notebook__transcript');
        if (!pane) return null;
        const lines = [...pane.querySelectorAll('.turn')]
          .filter(t => !t.classList.contains('turn--pause') && !t.classList.contains('turn--pending')
                       && !t.classList.contains('turn--interim'))
          .map(t => {
            const ts = (t.querySelector('.turn-ts') || {}).textContent || '';
            const [h, m, s] = ts.split(':').map(Number);
            return {side: t.classList.contains('me') ? 'mic' : 'system', at: h * 3600 + m * 60 + s,
                    text: t.textContent.trim()};
          });
        const pending = pane.querySelector('.turn--pending');
        return {lines, pending: pending ? pending.textContent : null};""")


def check_every_turn_stays(page, session):
    """Each turn of the meeting is a line of its own on its side, in the spoken order and at the
    spoken spacing; five seconds after the last one nothing is pending and nothing has gone."""
    deadline = time.monotonic() + 30
    shown = caption_lines(page)
    while len(shown["lines"]) < len(TURNS) and time.monotonic() < deadline:
        time.sleep(0.5)
        shown = caption_lines(page)
    time.sleep(5)
    later = caption_lines(page)
    lines = later["lines"]
    print("lines: " + "; ".join(f"{line['side']} {line['at']} s {line['text']!r}" for line in lines))
    expect("each turn's side, in the spoken order", [line["side"] for line in lines], [side for side, _, _ in TURNS])
    placed = lambda shown_lines: [(line["side"], line["at"]) for line in shown_lines]  # noqa: E731
    expect("the lines five seconds later", placed(lines), placed(shown["lines"]))
    expect("no pending line once the meeting is over", later["pending"], None)
    first = lines[0]["at"] - TURNS[0][1]
    off = [(line["at"] - first, at_s) for line, (_, at_s, _) in zip(lines, TURNS) if abs(line["at"] - first - at_s) > 2]
    expect("each line starts where its turn was said (within 2 s)", off, [])
    spoken = call(page.driver, "read_live_transcript", {"sessionId": session})["ok"]
    kept = spoken if isinstance(spoken, list) else json.loads(spoken)
    mic_after = [line for line in kept if line.get("track") == "mic" and line.get("start_ms", 0) / 1000 - first > 35]
    expect("the live transcript's microphone lines after the first half minute", len(mic_after), 3)
    print(f"ok: {len(lines)} lines, the last {lines[-1]['text']!r}")


def live_captions(page, pulse, work):
    tracks = make_turns(os.path.join(work, "speech"))
    with room_noise(pulse):
        record_turns(page, pulse, tracks)


def record_turns(page, pulse, tracks):
    page.click("Record")
    page.wait_text("New recording")
    select_microphone(page, "VirtualMic")
    page.click("● Start recording")
    page.wait_text("❚❚ Pause recording", timeout_s=45)
    snapshot = call(page.driver, "recording_snapshot", {})["ok"]
    expect("the live engine", snapshot.get("live_mode_label"), "Nemotron Speech Streaming 0.6B (int8)")
    session = snapshot["session_id"]

    def captions():
        return page.js("""
            return [...document.querySelectorAll('.notebook__transcript .turn')]
              .filter(t => !t.classList.contains('turn--pause') && !t.classList.contains('turn--pending'))
              .map(t => t.textContent.trim()).filter(Boolean);""")

    def designed_caption():
        for line in captions():
            words = set(re.findall(r"[a-z<>]+", line.lower()))
            # The generated recogniser's words (tests/fixtures/nemotron_models.py).
            if words & {"hello", "world", "brown", "fox", "quick"}:
                return line
        return None

    with play_meeting(pulse, tracks) as players:
        line = wait_for("captions in the recogniser's words", designed_caption, timeout_s=60)
        print(f"ok: a caption reads {line!r}")
        wait_played(players, timeout_s=MEETING_S + 60)
    check_every_turn_stays(page, session)
    page.check_screen("live-captions")
    page.click("❚❚ Pause recording")
    page.click("✦ Finish & summarize")
    wait_for("the recording stops", lambda: snapshot_state(page) in ("idle", None), timeout_s=60)


def run(binary):
    tavik = TavikRun(binary)
    folder, row = generated_recogniser(tavik.work)
    tavik.use_streaming_model_host(UNRESOLVABLE, None, row)
    server = ModelServer(os.path.join(tavik.work, "model-host")).start()
    try:
        os.makedirs(os.path.join(server.files_folder(), "models", "nemotron"), exist_ok=True)
        for published in PUBLISHED.values():
            shutil.copy(os.path.join(folder, published), os.path.join(server.files_folder(), "models", "nemotron"))
        with PulseDaemon(tavik.env) as pulse, tavik:
            page = Page(tavik, tavik.open_app())
            unreachable_host(page)
            tavik.quit_app()

            tavik.use_streaming_model_host(server.base + "/models/nemotron", server.ca_file, row)
            shots = page.count
            page = Page(tavik, tavik.open_app())
            page.count = shots
            served_host(page)
            fetched = sorted(path.rsplit("/", 1)[1] for path in server.requests)
            expect("the files fetched by their published names", fetched, sorted(PUBLISHED.values()))
            live_captions(page, pulse, tavik.work)
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of what a finished meeting keeps of its two sides, in the real application
(tavik under Xvfb through WebKitWebDriver, a private PulseAudio daemon, generated models for
speech and voiceprints, a fresh temporary profile):

1. a stopped recording of one chunk, written into the profile as the recorder leaves one: the
   user at the microphone and two remote voices on the system side take ten turns that say
   different things, with their live captions; the finalize runs to done;
2. the meeting's page shows every one of the ten turns in time order with the captions' words,
   the user's as "Me" and each remote voice under a name of its own, the same in all its turns;
3. started again, the meeting's page waits a few seconds, as a person reads before pressing Play:
   the first Play starts the audio at once (the figure is printed; the target is a second);
4. the first remote voice is named "Alice" in the label dialog of the Participants tab: her turns
   read "Alice", the other remote voice's turns keep their name and their Remote badge, and the
   Participants tab lists that voice under the name its turns show;
5. Storage clears the meeting's raw audio; "Regen. Transcript" makes the transcript again from the
   compact archive and groups the voices again: the turns of that voice still read "Alice", none
   reads "Them".

The turns' words come from the captions (the live transcript is promoted); the regenerated
transcript is the generated Whisper model's nonsense, so there only the names are checked.

Usage: two_sides_test.py <path of tavik> <path of tavik_two_track_session>
"""

import array
import os
import random
import subprocess
import sys
import time

from meeting_audio import RATE, place, speak, write_wav
from meeting_library_test import install_models
from meeting_test import finalize_stage, ok_of, restart
from page_library_test import click_tab, open_row, user_click
from page_settings_test import modal_button, open_section
from page_startup_test import Page, drop_queued_downloads, first_run
from player_watch import player_report, watch_player
from speaker_audio import ALICE, BOB, ME, with_tone
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 720
SESSION = "two-sides-1"
# (who, what they say): ten turns, no two alike.
TURNS = [
    ("me", "Good morning everyone. Let us start with the quarterly planning."),
    ("alice", "Thanks for having me. From the remote office we share the numbers of the last quarter."),
    ("bob", "The hiring plan is ready and the design review moves to next week."),
    ("me", "Thank you both. I write the summary for the board tonight."),
    ("alice", "We will send the quarterly figures on Friday."),
    ("bob", "I agree with the budget and I take the design review."),
    ("me", "Great, then we meet again on Thursday."),
    ("alice", "The remote office also checks the travel costs."),
    ("bob", "The new office chairs arrive on Monday."),
    ("me", "Thanks everyone, see you next week."),
]
LEAD_S = 2.0
GAP_S = 0.8
# How long the meeting's page stands open before the first Play: the web view's player held a
# first Play silent at its start for about as long as it had stood loaded.
READ_FIRST_S = 8.0
# The target is a second (the figure printed says where it stands); the test fails well below
# the stall it guards against, so that a loaded machine does not fail it.
FIRST_PLAY_LIMIT_S = 3.0


def make_two_sides(folder):
    """The two tracks at 16 kHz and the captions file the fixture tool takes."""
    os.makedirs(folder, exist_ok=True)
    mic, system = array.array("h"), array.array("h")
    at, captions = LEAD_S, []
    for i, (who, text) in enumerate(TURNS):
        if who == "me":
            clip = speak(text, ME, os.path.join(folder, f"turn{i}.wav"))
            place(mic, clip, at)
        else:
            voice = ALICE if who == "alice" else BOB
            clip = with_tone(speak(text, voice["voice"], os.path.join(folder, f"turn{i}.wav")), voice["tone_hz"])
            place(system, clip, at)
        seconds = len(clip) / RATE
        captions.append(("mic" if who == "me" else "system", int(at * 1000), int((at + seconds) * 1000), text))
        at += seconds + GAP_S
    length = int((at + LEAD_S) * RATE)
    for track in (mic, system):
        track.extend([0] * (length - len(track)))
    # A microphone always hears a little room noise.
    noise = random.Random(3)
    for i, value in enumerate(mic):
        mic[i] = max(-32768, min(32767, value + noise.randint(-20, 20)))
    paths = {}
    for name, track in (("mic", mic), ("system", system)):
        recorded = os.path.join(folder, f"{name}-recorded.wav")
        write_wav(recorded, track)
        paths[name] = os.path.join(folder, f"{name}.wav")
        subprocess.run(["sox", recorded, "-r", "16000", paths[name]], check=True, timeout=60)
    paths["captions"] = os.path.join(folder, "captions.tsv")
    with open(paths["captions"], "w") as f:
        for caption in captions:
            f.write("%s\t%d\t%d\t%s\n" % caption)
    return paths


TURNS_SCRIPT = """
return [...document.querySelectorAll('.transcript-tab .turn')].map(t => ({
  side: t.classList.contains('me') ? 'me' : (t.classList.contains('them') ? 'them' : null),
  // The name without its Room or Remote badge.
  who: t.querySelector('.who') ? t.querySelector('.who').firstChild.textContent : null,
  badge: t.querySelector('.who-side-badge') ? t.querySelector('.who-side-badge').textContent : null,
  ts: t.querySelector('.turn-ts') ? t.querySelector('.turn-ts').textContent : null,
  text: t.querySelector('.turn-text') ? t.querySelector('.turn-text').lastChild.textContent : t.textContent,
}));"""


def shown_turns(page):
    return page.js(TURNS_SCRIPT) or []


def open_transcript(page):
    page.click("Library")
    wait_for("the meeting's row", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session='${arguments[0]}']`)", SESSION), timeout_s=30)
    open_row(page, SESSION)
    click_tab(page, "transcript")
    wait_for("the transcript's turns", lambda: len(shown_turns(page)) > 1, timeout_s=30)


def finalize(page, tool, tavik, paths):
    created = int(time.time()) - 120
    subprocess.run([tool, tavik.env["TAVIK_PROFILE_DIR"], SESSION, str(created), paths["mic"], paths["system"],
                    paths["captions"]], check=True, timeout=60)
    ok_of(call(page.driver, "recording_finalize_and_summarize",
               {"req": {"session_id": SESSION, "skip_label_gate": True}}), "recording_finalize_and_summarize")
    wait_for("the finalize ends", lambda: finalize_stage(page, SESSION) in ("done", "error"), timeout_s=300,
             interval_s=0.5)
    expect("the finalize's end", finalize_stage(page, SESSION), "done")


def check_turns_kept(page):
    open_transcript(page)
    turns = shown_turns(page)
    print(f"figure: the transcript keeps {len(turns)} of the {len(TURNS)} caption turns")
    expect("the turns' words, in time order", [t["text"] for t in turns], [text for _, text in TURNS])
    expect("the user's turns read as the user's", [t["side"] == "me" for t in turns],
           [who == "me" for who, _ in TURNS])
    names = {}
    for (who, _), turn in zip(TURNS, turns):
        if who != "me":
            names.setdefault(who, set()).add(turn["who"])
    for who, seen in names.items():
        if len(seen) != 1 or None in seen:
            raise Failure(f"{who}'s turns are not under one name: {seen}")
    if names["alice"] == names["bob"]:
        raise Failure(f"the two remote voices share a name: {names}")
    print(f"ok: the remote voices read as {sorted(n for s in names.values() for n in s)}")
    page.check_screen("two-sides-transcript")


FIRST_PLAY_PROBE = """
const a = document.querySelector('.session-player audio');
const probe = window.__firstPlay = {pressed: null, sounding: null, from: null};
document.addEventListener('click', () => { if (probe.pressed === null) probe.pressed = performance.now(); }, true);
a.addEventListener('seeked', () => { if (probe.from === null) probe.from = a.currentTime; });
// The clock is looked at every frame: the player's own time updates come only four times a second.
const look = () => {
  if (probe.pressed !== null && probe.from !== null && a.currentTime > probe.from + 0.02) {
    probe.sounding = performance.now();
    return;
  }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
return true;"""


def check_first_play(page, tavik):
    """The first Play after a start of the application, on a page that stood open a while."""
    page = restart(tavik, page)
    watch_player(page)
    open_transcript(page)
    wait_for("the player has the audio", lambda: page.js(
        "const a = document.querySelector('.session-player audio'); return !!a && a.readyState >= 1;"), timeout_s=30)
    time.sleep(READ_FIRST_S)
    page.js(FIRST_PLAY_PROBE)
    page.js("document.querySelector('.transcript-tab button.turn').dataset.e2eFirstPlay = '1';")
    # A trusted click: the web view plays sound only after a user gesture.
    user_click(page, "[data-e2e-first-play]")
    try:
        wait_for("the audio sounds", lambda: page.js("return window.__firstPlay.sounding !== null;"), timeout_s=60,
                 interval_s=0.1)
    except Failure:
        print(player_report(page))
        raise
    took = page.js("return (window.__firstPlay.sounding - window.__firstPlay.pressed) / 1000;")
    print(f"figure: the first Play starts the audio {took:.2f} s after the press "
          f"(the page stood open {READ_FIRST_S:.0f} s before)")
    page.js("document.querySelector('.session-player audio').pause();")
    if took > FIRST_PLAY_LIMIT_S:
        raise Failure(f"the first Play took {took:.2f} s to sound, over {FIRST_PLAY_LIMIT_S} s")
    return page


def clear_audio(page):
    page.click("Settings")
    wait_for("the settings sections", lambda: page.js(
        "return !!document.querySelector('nav[aria-label=\"Settings sections\"]');"))
    open_section(page, "Storage")
    page.click("Clear 1 recording…")
    page.wait_text("Clear 1 recording?")
    page.driver.press("DELETE")
    modal_button(page, "Delete the audio")
    page.wait_text("Cleared audio from 1 session", timeout_s=60)


PARTICIPANT_ROWS = """
return [...document.querySelectorAll('.participant-row__main')].map(b => ({
  name: b.querySelector('.participant-row__name').textContent, sample: b.title || ''}));"""


def remote_turns(page, voice):
    """(name, badge) of each shown turn of that remote voice, in time order."""
    return [(t["who"], t["badge"]) for (who, _), t in zip(TURNS, shown_turns(page)) if who == voice]


def name_alice(page):
    """Names the first remote voice Alice in the label dialog, her row found by her words; the other
    remote voice keeps the name and badge its turns had."""
    open_transcript(page)
    bob_before = remote_turns(page, "bob")
    if len(set(bob_before)) != 1 or bob_before[0][1] != "Remote":
        raise Failure(f"the other remote voice's turns do not read as one remote speaker: {bob_before}")
    click_tab(page, "participants")
    first_words = next(text for who, text in TURNS if who == "alice")[:20]
    wait_for("Alice's row", lambda: any(r["sample"].startswith(f'Sample: "{first_words}')
                                        for r in page.js(PARTICIPANT_ROWS) or []), timeout_s=30)
    page.js("""
        const b = [...document.querySelectorAll('.participant-row__main')]
          .find(b => (b.title || '').startsWith('Sample: "' + arguments[0]));
        b.click();""", first_words)
    dialog_open = lambda: page.js("return !!document.getElementById('label-speaker-title');")
    wait_for("the label dialog", dialog_open)
    page.type_into("e.g. Sam Perkins", "Alice")
    # The name alone, as before the voices are grouped again: no voiceprint is saved.
    page.click("Save voiceprint for future meetings", tag="input")
    wait_for("no voiceprint to be saved", lambda: page.js(
        "return [...document.querySelectorAll('.modal input[type=checkbox]')]"
        ".every(c => !c.checked);"))
    modal_button(page, "Save")
    wait_for("the label dialog closes", lambda: not dialog_open(), timeout_s=60)
    wait_for("Alice's row", lambda: "Alice" in [r["name"] for r in page.js(PARTICIPANT_ROWS) or []], timeout_s=30)
    listed = page.js(PARTICIPANT_ROWS)

    click_tab(page, "transcript")
    try:
        wait_for("Alice's turns in the transcript",
                 lambda: [who for who, _ in remote_turns(page, "alice")] == ["Alice"] * 3, timeout_s=30)
    except Failure:
        raise Failure(f"the transcript does not name Alice's turns: {shown_turns(page)}")
    expect("the other remote voice's turns, named and badged as before", remote_turns(page, "bob"), bob_before)
    bob_name = bob_before[0][0]
    if bob_name not in [r["name"] for r in listed]:
        raise Failure(f"the Participants tab does not list {bob_name}, the name its turns show: {listed}")
    print(f"ok: Alice named in the label dialog; the other remote voice still reads {bob_name} (Remote), "
          f"as the Participants tab lists it")
    page.check_screen("two-sides-alice-named")


def regenerate(page):
    open_transcript(page)
    before = [t["text"] for t in shown_turns(page)]
    page.click("Action ▾")
    page.click("↻ Regen. Transcript", tag="button")
    page.wait_text("Regenerate transcript?")
    modal_button(page, "Regenerate")
    # The new transcript is the generated model's words; then the voices are grouped again.
    wait_for("the transcript made again", lambda: [t["text"] for t in shown_turns(page)] not in ([], before),
             timeout_s=240, interval_s=1)
    wait_for("the voices grouped again", lambda: page.js(
        "return [...document.querySelectorAll('.bgfin-toast')]"
        ".some(t => /Grouped voices|Voice grouping failed|No voices found/.test(t.textContent));"),
        timeout_s=240, interval_s=0.5)
    if page.has_text("Voice grouping failed") or page.has_text("No voices found"):
        raise Failure("grouping the voices again failed")

    def remote_names():
        return [t["who"] for t in shown_turns(page) if t["side"] == "them"]

    try:
        # The page reloads the transcript the grouping wrote.
        wait_for("Alice's turns", lambda: "Alice" in remote_names() and "Them" not in remote_names(), timeout_s=30)
    except Failure:
        raise Failure(f"the regenerated transcript lost the name Alice: {remote_names()}")
    print(f"ok: the regenerated transcript's remote turns read {remote_names()}")
    page.check_screen("two-sides-regenerated")


def run(binary, tool):
    tavik = TavikRun(binary)
    install_models(tavik)
    paths = make_two_sides(os.path.join(tavik.work, "two-sides"))
    with PulseDaemon(tavik.env), tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        drop_queued_downloads(page)
        finalize(page, tool, tavik, paths)
        check_turns_kept(page)
        page = check_first_play(page, tavik)
        name_alice(page)
        clear_audio(page)
        regenerate(page)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

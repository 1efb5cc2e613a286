#!/usr/bin/env python3
"""End-to-end test of a meeting recorded while no speech model is installed, in the real
application (tavik under Xvfb through WebKitWebDriver, a private PulseAudio daemon, a fresh
temporary profile, the model downloads sent to a closed port), as a new user offline meets it:

1. first run; the banner says that recordings are audio-only until a model is installed;
2. a recording of two spoken sides, finished with "Finish & summarize";
3. its finalize ends "done", not in an error, and the page says the meeting is saved as audio
   only: the library lists it with its duration, its page has the player, which plays the
   meeting, and "Export audio" is offered;
4. a speech model is installed (the generated Whisper model copied into the profile's models
   folder while the application runs); "Regen. Transcript" gives the meeting its transcript,
   whose lines play the audio from their time; while that pass runs the meeting reads as being
   processed, and a grouping of its voices is neither offered nor run beside it.

With TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there.

Usage: audio_only_test.py <path of tavik>
"""

import os
import shutil
import sys

from meeting_audio import make_meeting
from meeting_test import (PROCESSING_ANSWER as PROCESSING, check_listed, check_playback, player_ready,
                          record_and_finish, refusal_text, session_row, session_state)
from page_library_test import MENU_ITEMS_SCRIPT, click_tab, open_row, user_click
from page_startup_test import Page, first_run
from tavik_pulse import PulseDaemon
from returning_user_test import pointer_click
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 540
TITLE = "Offline planning"

def check_banner(page):
    page.wait_text("No transcription model installed.")
    page.wait_text("Recordings are audio-only until one is installed")
    page.check_screen("no-model-banner")


def player_seconds(page):
    return page.js("const a = document.querySelector('.session-player audio');"
                   "return a && a.readyState >= 1 ? a.duration : null;")


def audio_time(page):
    return page.js("const a = document.querySelector('.session-player audio'); return a ? a.currentTime : null;")


PLAYER_STATE = """
const a = document.querySelector('.session-player audio');
return a ? {time: a.currentTime, paused: a.paused, ready: a.readyState, network: a.networkState,
            error: a.error && a.error.message, src: a.currentSrc} : null;
"""


def play_from_the_player(page):
    """Plays the meeting from a click of the user's own: the web view plays sound only after a user
    gesture, and the player's own buttons are drawn inside it, out of the page's reach. The press comes
    once the page's muted warm-up run of a freshly loaded player is over, as a user's would."""
    wait_for("the player is at rest", lambda: page.js(
        "const a = document.querySelector('.session-player audio'); return !!a && a.paused && !a.muted;"),
        timeout_s=15)
    page.js("""
        const button = document.createElement('button');
        button.dataset.e2ePlay = '1';
        button.textContent = 'play';
        button.style.cssText = 'position:fixed;left:0;top:0;z-index:2147483647';
        button.onclick = () => {
          window.__e2ePlayed = 'asked';
          document.querySelector('.session-player audio').play().then(
            () => { window.__e2ePlayed = 'playing'; }, (e) => { window.__e2ePlayed = String(e); });
          button.remove();
        };
        document.body.appendChild(button);""")
    user_click(page, "[data-e2e-play]")
    try:
        wait_for("the audio plays", lambda: (audio_time(page) or 0) > 0.5, timeout_s=15)
    except Failure:
        raise Failure(f"the audio does not play: play() answered {page.js('return window.__e2ePlayed || null;')}; "
                      f"the player: {page.js(PLAYER_STATE)}")
    print(f"ok: the audio-only meeting plays ({audio_time(page):.2f} s in)")
    page.js("document.querySelector('.session-player audio').pause();")


def check_audio_only_page(page, session, min_seconds):
    open_row(page, session)
    seconds = wait_for("the player has the meeting's audio", lambda: player_seconds(page), timeout_s=30)
    if seconds < min_seconds:
        raise Failure(f"the player holds {seconds:.1f} s of audio, wanted {min_seconds} s or more")
    print(f"ok: the player holds {seconds:.1f} s")
    play_from_the_player(page)
    page.click("Action ▾")
    items = wait_for("the action menu", lambda: page.js(MENU_ITEMS_SCRIPT))
    for label in ("⇩ Export audio (.opus)", "⇩ Export audio (.wav)"):
        if label not in items:
            raise Failure(f"the action menu has no {label!r}: {sorted(items)}")
        expect(f"{label} is offered", items[label]["disabled"], False)
    # Nothing could transcribe it yet: the action waits, and says for what.
    expect("Regen. Transcript waits for a speech model, and says so",
           (items["↻ Regen. Transcript"]["disabled"], items["↻ Regen. Transcript"]["title"]),
           (True, "No speech model is installed. Download one in Settings → Providers to transcribe this meeting."))
    page.click("Action ▾")
    click_tab(page, "transcript")
    page.wait_text("No transcript yet")
    # No speech model and no AI provider: the tab names the model to get, not a button that is not there.
    page.wait_text("No speech model is installed, so Tavik kept only this meeting\u2019s audio.")
    expect("the transcript tab offers no Generate summary button",
           page.has_text("Generate summary above"), False)
    page.check_screen("audio-only")


def transcript_lines(page):
    return page.js("return document.querySelectorAll('.transcript-tab button.turn').length;")


def check_held_while_transcribing(page, session):
    """While the later pass runs, the meeting reads as being processed: its participants tab says
    so with a real click on it, and a grouping of its voices sent anyway is refused, where it once
    ran beside the pass on the transcript the pass was writing."""
    state = wait_for("the meeting's state", lambda: session_state(page, session))
    if state != "finalizing":
        # Only a pass that is over already may read otherwise: it has written the transcript.
        if not (session_row(page, session) or {}).get("has_transcript"):
            raise Failure(f"the meeting reads {state!r} while its transcription runs")
        print("the pass was over before it was looked at")
        return
    said = refusal_text(call(page.driver, "diarize_session", {"sessionId": session, "track": "both"}))
    if said != PROCESSING and session_state(page, session) == "finalizing":
        raise Failure(f"a grouping sent while the pass runs answered {said!r}")
    pointer_click(page, "participants")
    note = wait_for("the participants tab", lambda: page.js(
        "const n = document.querySelector('.participants__cannot-group'); return n ? n.textContent : null;"))
    if note != PROCESSING and session_state(page, session) == "finalizing":
        raise Failure(f"the participants tab says {note!r} while the pass runs")
    print(f"ok: while the pass runs the meeting is being processed ({said!r}; the participants tab: {note!r})")
    pointer_click(page, "transcript")


def add_transcript_later(page, tavik, model, session):
    """A speech model is installed while the application runs; the transcription pass the page
    offers gives the meeting its transcript."""
    models = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "models")
    os.makedirs(models, exist_ok=True)
    shutil.copyfile(model, os.path.join(models, os.path.basename(model)))
    page.click("Action ▾")
    # The menu asks for the installed models as it opens: the model just put in place is seen.
    page.click("↻ Regen. Transcript")
    page.wait_text("Transcribe this meeting?")
    page.click("Transcribe")
    check_held_while_transcribing(page, session)
    wait_for("the transcript's timed lines", lambda: transcript_lines(page) > 1, timeout_s=240, interval_s=0.5)
    print(f"ok: the later pass wrote {transcript_lines(page)} timed lines")
    # The pass says its outcome first; that no speaker models group the voices here is a note
    # beside it, not a failed grouping.
    said = wait_for("the pass's own toast", lambda: page.js("""
        const toasts = [...document.querySelectorAll('.bgfin-toast')].map(t => t.innerText.replace(/\\s+/g, ' ').trim());
        return toasts.some(t => t.startsWith(arguments[0])) ? toasts : null;""", f"{TITLE} transcribed ✓"), timeout_s=30)
    outcome = next(t for t in said if t.startswith(f"{TITLE} transcribed ✓"))
    expect("the speaker models are a note beside the outcome",
           "Transcript · voices not grouped. The speaker models Tavik groups voices with are not in place" in outcome, True)
    expect("no grouping is started, or said to fail", [t for t in said if t.startswith(("Re-diarizing", "Voice grouping"))], [])
    page.check_screen("transcribed-later")
    # The toasts of the pass (done, voices not grouped) are closed, as a user would before pressing
    # a line they cover.
    wait_for("the toasts are closed", lambda: page.js("""
        const close = [...document.querySelectorAll('.toast-dismiss')];
        close.forEach(b => b.click());
        return close.length === 0;"""), timeout_s=15)
    check_playback(page)


def run(binary):
    tavik = TavikRun(binary)
    # Pinned in the catalogue, installed only later.
    model = tavik.generate_whisper_model()
    tracks = make_meeting(os.path.join(tavik.work, "speech"))
    min_seconds = int(tracks["seconds"]) - 2
    with PulseDaemon(tavik.env) as pulse, tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        check_banner(page)
        session = record_and_finish(page, pulse, TITLE, tracks)
        # The page says what the meeting is: its audio, saved, without a transcript yet.
        page.wait_text(f"{TITLE} saved ✓")
        page.wait_text("Audio only · install a speech model")
        check_listed(page, session, TITLE, min_seconds)
        check_audio_only_page(page, session, min_seconds)
        add_transcript_later(page, tavik, model, session)
        expect("the transcribed meeting is still listed with its duration",
               (check_listed(page, session, TITLE, min_seconds) or {}).get("has_transcript"), True)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

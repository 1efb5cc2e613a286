#!/usr/bin/env python3
"""End-to-end test of a meeting's audio going out and coming back in, in the real application
(tavik under Xvfb through WebKitWebDriver, a private PulseAudio daemon, a fresh temporary
profile, no speech model):

1. a short meeting of two spoken sides is recorded and finished; its audio is exported through
   "Action ▾ → ⇩ Export audio (.opus)" and the save dialog;
2. that .opus file is imported through "+ Meeting → Choose audio… → Import & transcribe": the
   dialog closes, and the library lists the imported meeting with the recorded meeting's length;
3. a file that holds no audio it can read is refused: the refusal is drawn inside the 1100x720
   window, beside "Import & transcribe", in words for a user, and the dialog fits the window.

With TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there.

Usage: opus_import_test.py <path of tavik>
"""

import os
import sys

from meeting_audio import make_meeting
from meeting_test import check_listed, record_and_finish, session_row
from page_library_test import DIALOG_FITS_SCRIPT, answer_file_dialog, open_row, visible_windows
from page_startup_test import Page, first_run
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 420
TITLE = "Quarterly review"
IMPORT_TITLE = "Quarterly review, imported"
WINDOW = {"width": 1100, "height": 720}

# Where the refusal lies: inside the window, on the row of the button that met it, to its right.
REFUSAL_SCRIPT = """
const dialog = document.querySelector('[role=dialog][aria-label="New meeting"]');
const refusal = dialog && dialog.querySelector('[role=alert]');
if (!refusal) return null;
const button = [...dialog.querySelectorAll('.modal__actions button')].find(b => b.textContent === 'Import & transcribe');
const r = refusal.getBoundingClientRect();
const b = button.getBoundingClientRect();
return {text: refusal.textContent, window: {width: window.innerWidth, height: window.innerHeight},
        inside: r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth,
        beside: r.left >= b.right && r.top < b.bottom && r.bottom > b.top,
        box: [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]};
"""


def export_opus(page, tavik, session):
    target = os.path.join(tavik.work, "quarterly-review.opus")
    open_row(page, session)
    page.click("Action ▾")
    before = visible_windows(tavik.env)
    page.click("⇩ Export audio (.opus)")
    answer_file_dialog(tavik.env, before, target, save=True)
    wait_for("the exported file", lambda: os.path.exists(target) and os.path.getsize(target) > 0, timeout_s=60)
    with open(target, "rb") as f:
        expect("the export is an Ogg file", f.read(4), b"OggS")
    print(f"ok: exported {os.path.getsize(target)} bytes to {target}")
    return target


def choose_in_new_meeting(page, tavik, path, title=None):
    page.click("+ Meeting")
    page.wait_text("New meeting")
    if title:
        page.type_into("e.g. Vendor sync — pricing", title)
    before = visible_windows(tavik.env)
    page.click("Choose audio…")
    answer_file_dialog(tavik.env, before, path, save=False)
    page.wait_text(os.path.basename(path))
    expect("the dialog fits the window", page.js(DIALOG_FITS_SCRIPT, "New meeting"), [])


def import_exported(page, tavik, exported, recorded_s):
    choose_in_new_meeting(page, tavik, exported, IMPORT_TITLE)
    page.check_screen("import-exported-opus")
    page.click("Import & transcribe")
    wait_for("the dialog closes", lambda: not page.has_text("Add a meeting from notes"), timeout_s=90)
    rows = call(page.driver, "list_sessions", {})["ok"]
    imported = [row for row in rows if row.get("title") == IMPORT_TITLE]
    expect("one imported meeting", len(imported), 1)
    session = imported[0]["session_id"]
    row = check_listed(page, session, IMPORT_TITLE, int(recorded_s) - 1)
    expect("the imported meeting lasts as long as the recorded one (within 1 s)",
           abs(row["duration_seconds"] - recorded_s) <= 1, True)
    page.check_screen("imported-opus")
    return session


def refused_file(page, tavik):
    broken = os.path.join(tavik.work, "not-audio.opus")
    with open(broken, "w", encoding="utf-8") as f:
        f.write("These are notes saved under an audio name.\n" * 40)
    before = len(call(page.driver, "list_sessions", {})["ok"])
    choose_in_new_meeting(page, tavik, broken)
    page.click("Import & transcribe")
    refusal = wait_for("the refusal", lambda: page.js(REFUSAL_SCRIPT), timeout_s=60)
    print(f"the refusal reads {refusal['text']!r}, drawn at {refusal['box']} in {refusal['window']}")
    expect("the window", refusal["window"], WINDOW)
    expect("the refusal lies inside the window", refusal["inside"], True)
    expect("the refusal stands beside Import & transcribe", refusal["beside"], True)
    expect("the refusal is in words for a user",
           refusal["text"].startswith("Tavik could not read the audio in this file.")
           and "TAVIK-E" not in refusal["text"] and "codec" not in refusal["text"], True)
    expect("an .opus file is not sent to choose an Opus file", "choose an" in refusal["text"], False)
    expect("the dialog still fits the window", page.js(DIALOG_FITS_SCRIPT, "New meeting"), [])
    page.check_screen("import-refused")
    page.click("Cancel")
    expect("nothing was added to the library", len(call(page.driver, "list_sessions", {})["ok"]), before)


def run(binary):
    tavik = TavikRun(binary)
    tracks = make_meeting(os.path.join(tavik.work, "speech"))
    with PulseDaemon(tavik.env) as pulse, tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        session = record_and_finish(page, pulse, TITLE, tracks)
        recorded = wait_for("the recorded meeting's length", lambda: (session_row(page, session) or {}).get(
            "duration_seconds"), timeout_s=30)
        print(f"ok: recorded {recorded} s")
        exported = export_opus(page, tavik, session)
        imported = import_exported(page, tavik, exported, recorded)
        if imported == session:
            raise Failure("the import gave the recorded meeting's id")
        refused_file(page, tavik)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of the library view and the session page in the real
application (tavik under Xvfb through WebKitWebDriver, on a temporary profile
holding a generated library of fifty meetings):

first run -> the generated library is written into the profile -> restart ->
fifty rows, newest first -> a search for a transcript word finds its meeting ->
a tag filter narrows the list to the meetings that carry the tag -> a meeting
opens -> its transcript -> its actions are offered exactly when the back end handles
their commands, and shown unavailable otherwise -> a transcript line plays the audio from its time ->
the title is renamed in place -> a note is typed and saved -> the meeting is
exported as Markdown through the save dialog -> it is deleted and its row goes
-> a file without audio is refused by the new-meeting dialog and adds nothing -> a
spoken memo is imported from the dialog and the session-status toast follows its
finalize to the end.

The native file dialogs are answered with xdotool.

Every state is checked for text that does not fit, and a PNG of every state is
saved in the test's temporary folder (or in TAVIK_E2E_SHOTS when set).

Usage: page_library_test.py <path of tavik> <path of tavik_generate_library>
"""

import os
import subprocess
import sys
import time

from page_startup_test import Page, first_run
from tavik_pulse import PulseDaemon
from tavik_webdriver import KEY_ENTER, Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 200
SESSIONS = 50
NEW_TITLE = "Renamed planning meeting"
NOTE = "Follow up with the design team"
IMPORT_TITLE = "Imported standup"


def ok(answer, what):
    if "ok" not in answer:
        raise Failure(f"{what}: {answer}")
    return answer["ok"]


def visible_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"], env=env, capture_output=True,
                           text=True, timeout=10)
    return set(found.stdout.split())


def answer_file_dialog(env, before, path, save):
    """Types `path` into the file dialog that opened after `before` was taken, and accepts it."""
    window = wait_for("the file dialog", lambda: sorted(visible_windows(env) - before), timeout_s=30)[0]
    # On a busy machine the dialog takes its keys late, and may lose the first ones while it draws
    # its fields: the path is typed again, whole, until the dialog closes on it.
    deadline = time.monotonic() + 90
    attempt = 0
    while time.monotonic() < deadline:
        if window not in visible_windows(env):
            return
        attempt += 1
        focused = subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=30)
        if focused.returncode != 0:
            continue
        # The save dialog's name field has the focus and takes a whole path; the open dialog
        # takes one in its location field. Either field's text is selected, so the path replaces it.
        keys = ["ctrl+a"] if save or attempt > 1 else ["ctrl+l", "ctrl+a"]
        subprocess.run(["xdotool", "key", "--window", window, *keys], env=env, check=True, timeout=10)
        subprocess.run(["xdotool", "type", "--delay", "5", path], env=env, check=True, timeout=30)
        # The location field's completion may take the first Return; the dialog closes on a later one.
        for _ in range(2):
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True, timeout=10)
            try:
                wait_for("the file dialog closes", lambda: window not in visible_windows(env), timeout_s=5,
                         interval_s=0.1)
                return
            except Failure:
                pass
        print(f"the file dialog did not close on attempt {attempt}; typing {path} again")
    raise Failure(f"the file dialog did not take {path}")


def user_click(page, css):
    """Clicks the element as the user would (a trusted click, with its user gesture)."""
    found = page.driver.s("POST", "/element", {"using": "css selector", "value": css})
    element = next(iter(found.values()))
    page.driver.s("POST", f"/element/{element}/click", {})


def rows(page):
    return page.js("return [...document.querySelectorAll('.library__list .session-row')]"
                   ".map(r => r.dataset.session);")


def row_title(page, session_id):
    return page.js("""
        const row = document.querySelector(`.session-row[data-session="${arguments[0]}"] .session-row__title`);
        return row ? row.textContent : null;""", session_id)


def open_row(page, session_id):
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session_id)
    page.wait_session_page(session_id)


def click_tab(page, name):
    page.js("""
        const tab = [...document.querySelectorAll('.detail-tabs__tab')].find(t => t.textContent === arguments[0]);
        tab.click();""", name)
    wait_for(f"the {name} tab", lambda: page.js(
        "const on = document.querySelector('.detail-tabs__tab--on'); return on ? on.textContent : null;") == name)


def library(page, listed):
    page.wait_phase("main")
    wait_for("fifty rows", lambda: len(rows(page)) == SESSIONS, timeout_s=30)
    newest_first = [row["session_id"] for row in sorted(listed, key=lambda r: -r["created_at_unix_seconds"])]
    expect("the rows, newest first", rows(page), newest_first)
    page.check_screen("library")


def search(page, listed):
    # The search view is not built yet; the command it will call finds the meeting that
    # holds a transcript word, and the library opens that meeting.
    word = "roadmap"
    hits = ok(call(page.driver, "search_sessions", {"req": {"query": word}}), "search_sessions")
    if not hits:
        raise Failure(f"no meeting mentions {word}")
    hit = hits[0]["session_id"]
    expect("the hit is a listed meeting", hit in [row["session_id"] for row in listed], True)
    open_row(page, hit)
    click_tab(page, "transcript")
    wait_for("the transcript mentions the word", lambda: page.js(
        "return [...document.querySelectorAll('.transcript-tab .turn')]"
        ".some(t => t.textContent.toLowerCase().includes(arguments[0]));", word))
    page.check_screen("search-hit-transcript")


def filter_by_tag(page, listed, tags):
    tag = tags[0]
    carrying = [row["session_id"] for row in sorted(listed, key=lambda r: -r["created_at_unix_seconds"])
                if tag["id"] in row["tag_ids"]]
    if not carrying or len(carrying) == SESSIONS:
        raise Failure(f"the tag {tag['name']} does not narrow the list")
    page.click(tag["name"])
    wait_for(f"the rows tagged {tag['name']}", lambda: rows(page) == carrying)
    print(f"ok: the filter {tag['name']} keeps {len(carrying)} rows")
    page.check_screen("filtered")
    page.click("clear", tag="button")
    wait_for("all rows again", lambda: len(rows(page)) == SESSIONS)


def open_session(page, session_id, title):
    open_row(page, session_id)
    wait_for("the heading", lambda: page.js(
        "const h = document.querySelector('.session-head__title'); return h ? h.textContent : null;") == title)
    click_tab(page, "transcript")
    wait_for("the transcript turns", lambda: page.js(
        "return document.querySelectorAll('.transcript-tab .turn').length;") > 3)
    page.check_screen("session-transcript")


# The session page's actions and the commands each needs: what the page offers must follow the
# back end's own list of handled commands, whatever this build brings.
ACTION_COMMANDS = {
    "↻ Regen. Transcript": ["transcribe", "dedup"],
    "↗ Send To… ◂": ["list_integrations", "integration_push"],
    "⇩ Export .md": ["session_export_md", "save_text_file"],
}

MENU_ITEMS_SCRIPT = """
return Object.fromEntries([...document.querySelectorAll('[role=menuitem]')]
  .map(b => [b.textContent.trim(), {disabled: b.disabled, title: b.title}]));
"""


def actions_follow_the_handlers(page):
    handled = set(page.js("return window.__TAVIK_COMMANDS__ || null;") or [])
    expect("the page knows the handled commands", "list_sessions" in handled and "no_such_command" not in handled, True)
    page.click("Action ▾")
    items = wait_for("the action menu", lambda: page.js(MENU_ITEMS_SCRIPT))
    for label, commands in ACTION_COMMANDS.items():
        can = all(c in handled for c in commands)
        item = items.get(label)
        if item is None:
            raise Failure(f"the action menu has no {label!r}: {sorted(items)}")
        expect(f"{label} offered exactly when its commands are handled", not item["disabled"], can)
        if not can:
            expect(f"{label} says why it is unavailable", item["title"], "Not available in this version of Tavik yet")
    page.click("Action ▾")
    click_tab(page, "participants")
    expect("the back end groups voices", "diarize_session" in handled and "list_session_speakers" in handled, True)
    # The meeting's voices, or why none can be grouped: this run has no speaker models beside the
    # program, so the panel offers no grouping that cannot run and says what it needs.
    wait_for("the participants panel", lambda: page.js(
        "return document.querySelectorAll('.participants .participant-row').length > 0"
        " || !!document.querySelector('.participants__cannot-group');"))
    expect("no Diarize voices without the speaker models", page.js(
        "return [...document.querySelectorAll('.participants button')].some(b => /Diarize voices|Re-diarize/"
        ".test(b.textContent));"), False)
    page.check_screen("participants")
    click_tab(page, "transcript")
    if "extract_session_chapters" not in handled:
        page.wait_text("Chapters are not available yet")
        expect("no chapter button", page.has_text("Extract chapters"), False)
    page.wait_text("Chapters")


def rename(page, session_id):
    page.js("document.querySelector('.session-head__title').click();")
    wait_for("the title field", lambda: page.js("return !!document.querySelector('.session-head__title-input');"))
    page.js("""
        const el = document.querySelector('.session-head__title-input');
        el.focus();
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        set.call(el, arguments[0]);
        el.dispatchEvent(new Event('input', {bubbles: true}));""", NEW_TITLE)
    page.driver.press(KEY_ENTER)
    wait_for("the new heading", lambda: page.js(
        "const h = document.querySelector('.session-head__title'); return h ? h.textContent : null;") == NEW_TITLE)
    wait_for("the row's new title", lambda: row_title(page, session_id) == NEW_TITLE)
    meta = ok(call(page.driver, "session_meta_get", {"sessionId": session_id}), "session_meta_get")
    expect("the stored title", meta["title"], NEW_TITLE)
    page.check_screen("renamed")


def write_note(page, session_id):
    click_tab(page, "notes")
    wait_for("the notes editor", lambda: page.js(
        "const e = document.querySelector('.md-editor .tiptap'); return !!e && e.isContentEditable;"))
    page.js("""
        const editor = document.querySelector('.md-editor .tiptap');
        editor.focus();
        const range = document.createRange();
        range.selectNodeContents(editor);
        range.collapse(false);
        const selection = window.getSelection();
        selection.removeAllRanges();
        selection.addRange(range);""")
    page.driver.press(NOTE)

    def saved():
        notes = ok(call(page.driver, "session_notes_load", {"sessionId": session_id}), "session_notes_load")
        return NOTE in notes

    wait_for("the note is saved", saved, timeout_s=10)
    page.check_screen("note")


def delete(page, session_id):
    page.click("Action ▾")
    page.click("✕ Delete recording…")
    page.wait_text("Delete this recording?")
    page.type_into("DELETE", "DELETE")
    page.check_screen("delete-dialog")
    page.click("Delete")
    wait_for("the row goes", lambda: session_id not in rows(page), timeout_s=20)
    expect("rows left", len(rows(page)), SESSIONS - 1)
    listed = ok(call(page.driver, "list_sessions", {}), "list_sessions")
    expect("the library no longer lists it", session_id in [row["session_id"] for row in listed], False)
    page.check_screen("deleted")


def audio_time(page):
    return page.js("const a = document.querySelector('.session-player audio'); return a ? a.currentTime : null;")


def play_and_seek(page):
    wait_for("the player", lambda: page.js(
        "const a = document.querySelector('.session-player audio'); return !!a && a.readyState >= 1;"), timeout_s=20)
    click_tab(page, "transcript")
    # A timed turn is a button that jumps the player there and plays. The click goes through
    # the driver, as the user's own: the web view plays sound only after a user gesture.
    page.js("""
        const turn = [...document.querySelectorAll('.transcript-tab button.turn')]
          .find(t => t.querySelector('.turn-ts').textContent === '00:00:12');
        turn.scrollIntoView({block: 'center'});
        turn.dataset.e2eSeek = '1';""")
    user_click(page, "[data-e2e-seek]")
    wait_for("the player jumps to the turn", lambda: (audio_time(page) or 0) >= 12)
    start = audio_time(page)
    wait_for("the audio plays on", lambda: audio_time(page) > start + 0.5, timeout_s=10)
    print(f"ok: played from {start:.2f} s to {audio_time(page):.2f} s")
    page.js("document.querySelector('.session-player').scrollIntoView({block: 'center'});")
    page.check_screen("playing")


def export_markdown(page, tavik, title):
    target = os.path.join(tavik.work, "exported.md")
    page.click("Action ▾")
    before = visible_windows(tavik.env)
    page.click("⇩ Export .md")
    answer_file_dialog(tavik.env, before, target, save=True)
    wait_for("the exported file", lambda: os.path.exists(target) and os.path.getsize(target) > 0)
    with open(target, encoding="utf-8") as f:
        text = f.read()
    expect("the export starts with the title", text.splitlines()[0], f"# {title}")
    expect("the export holds the note", NOTE in text, True)
    # The page says where the file went, and the toast closes on a click.
    page.wait_text(target)
    page.js("""const toast = [...document.querySelectorAll('.bgfin-toast')].find(t => t.textContent.includes(arguments[0]));
               toast.querySelector('[aria-label="Dismiss"]').click();""", target)
    wait_for("the saved toast closes", lambda: not page.has_text(target), timeout_s=10)


# What of the named dialog lies outside the window: the dialog's own box, and each of its buttons.
DIALOG_FITS_SCRIPT = """
const dialog = document.querySelector(`[role=dialog][aria-label="${arguments[0]}"]`);
if (!dialog) return ['no dialog'];
const outside = (el) => {
  const r = el.getBoundingClientRect();
  return r.top < 0 || r.left < 0 || r.bottom > window.innerHeight || r.right > window.innerWidth;
};
const found = [];
if (outside(dialog)) found.push(`the dialog (${Math.round(dialog.getBoundingClientRect().height)} px high in ${window.innerHeight})`);
for (const button of dialog.querySelectorAll('.modal__actions button')) {
  if (outside(button)) found.push(button.textContent);
}
return found;
"""


def import_audio(page, tavik, audio):
    page.click("+ Meeting")
    page.wait_text("New meeting")
    page.type_into("e.g. Vendor sync — pricing", IMPORT_TITLE)
    before = visible_windows(tavik.env)
    page.click("Choose audio…")
    answer_file_dialog(tavik.env, before, audio, save=False)
    page.wait_text(os.path.basename(audio))
    page.check_screen("new-meeting")
    # The whole dialog, its buttons included, is on screen in the 720 px window without
    # scrolling the page behind it.
    expect("the dialog fits the window", page.js(DIALOG_FITS_SCRIPT, "New meeting"), [])
    page.click("Import & transcribe")
    # The button reads "Importing…" while the audio is read; the dialog
    # closes when the session exists.
    wait_for("the dialog closes", lambda: not page.has_text("New meeting"), timeout_s=60)
    imported = [row for row in ok(call(page.driver, "list_sessions", {}), "list_sessions")
                if row.get("title") == IMPORT_TITLE]
    expect("one imported meeting", len(imported), 1)
    session_id = imported[0]["session_id"]
    wait_for("the imported meeting is open", lambda: page.shown_session() == session_id)
    page.wait_text("IMPORTED")
    return session_id


def import_without_audio(page, tavik, blank):
    """A file that holds no audio is imported as "empty audio": the dialog shows that verdict, and
    Cancel closes it with the meeting kept in the library."""
    before = len(ok(call(page.driver, "list_sessions", {}), "list_sessions"))
    page.click("+ Meeting")
    page.wait_text("New meeting")
    windows = visible_windows(tavik.env)
    page.click("Choose audio…")
    answer_file_dialog(tavik.env, windows, blank, save=False)
    page.wait_text(os.path.basename(blank))
    page.click("Import & transcribe")
    page.wait_text("Audio looks rough", timeout_s=60)
    page.wait_text("empty audio.")
    page.check_screen("import-without-audio")
    page.click("Cancel")
    wait_for("the dialog closes", lambda: not page.has_text("Audio looks rough"), timeout_s=10)
    wait_for("the meeting stays in the library",
             lambda: len(ok(call(page.driver, "list_sessions", {}), "list_sessions")) == before + 1, timeout_s=30)


def finalize_done(page, session_id):
    page.wait_text(f"{IMPORT_TITLE} transcribed ✓", timeout_s=90)
    page.check_screen("finalize-done")
    status = ok(call(page.driver, "read_finalize_status", {"sessionId": session_id}), "read_finalize_status")
    expect("its finalize is done", status["stage"], "done")


def make_audio(work, env):
    """The meeting audio of the session to play (a minute of soft tone) and a short spoken memo to import."""
    tone = os.path.join(work, "tone.wav")
    opus = os.path.join(work, "meeting.opus")
    memo = os.path.join(work, "standup-memo.wav")
    subprocess.run(["sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", "60", "sine", "440", "vol", "0.2"],
                   check=True, timeout=60, env=env)
    subprocess.run(["opusenc", "--quiet", "--bitrate", "16", tone, opus], check=True, timeout=60, env=env)
    subprocess.run(["espeak-ng", "-w", memo, "Good morning everyone. The release moves to Friday. "
                    "Priya will update the roadmap and the budget review is next week."],
                   check=True, timeout=60, env=env)
    return opus, memo


def make_blank(work):
    """A megabyte of zeros named as an MP3: a file that holds no audio."""
    blank = os.path.join(work, "blank-recording.mp3")
    with open(blank, "wb") as f:
        f.write(bytes(1 << 20))
    return blank


def run(binary, generator):
    tavik = TavikRun(binary)
    if not os.environ.get("TAVIK_E2E_SHOTS"):
        os.environ["TAVIK_E2E_SHOTS"] = os.path.join(tavik.work, "shots")
    tavik.install_generated_whisper_model()
    meeting_opus, memo = make_audio(tavik.work, tavik.env)
    with PulseDaemon(tavik.env), tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        tavik.quit_app()

        profile = tavik.env["TAVIK_PROFILE_DIR"]
        subprocess.run([generator, profile, str(SESSIONS)], check=True, timeout=60)

        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        listed = ok(call(page.driver, "list_sessions", {}), "list_sessions")
        tags = ok(call(page.driver, "list_tags", {}), "list_tags")
        library(page, listed)
        search(page, listed)
        filter_by_tag(page, listed, tags)

        titled = [row for row in sorted(listed, key=lambda r: -r["created_at_unix_seconds"])
                  if row.get("title") and row.get("has_transcript")]
        chosen = titled[2]
        with open(meeting_opus, "rb") as src, open(os.path.join(profile, "sessions", chosen["session_id"],
                                                                "meeting.opus"), "wb") as dst:
            dst.write(src.read())
        open_session(page, chosen["session_id"], chosen["title"])
        actions_follow_the_handlers(page)
        play_and_seek(page)
        rename(page, chosen["session_id"])
        write_note(page, chosen["session_id"])
        export_markdown(page, tavik, NEW_TITLE)
        delete(page, chosen["session_id"])
        import_without_audio(page, tavik, make_blank(tavik.work))
        imported = import_audio(page, tavik, memo)
        finalize_done(page, imported)
        print(f"screenshots: {os.environ['TAVIK_E2E_SHOTS']}")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

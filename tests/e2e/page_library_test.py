#!/usr/bin/env python3
"""End-to-end test of the library view and the session page in the real
application (tavik under Xvfb through WebKitWebDriver, on a temporary profile
holding a generated library of fifty meetings):

first run -> the generated library is written into the profile -> restart ->
fifty rows, newest first -> a search for a transcript word finds its meeting ->
a tag filter narrows the list to the meetings that carry the tag -> a meeting
opens -> its transcript -> the title is renamed in place -> a note is typed and
saved.

Every state is checked for text that does not fit, and a PNG of every state is
saved in the test's temporary folder (or in TAVIK_E2E_SHOTS when set).

Usage: page_library_test.py <path of tavik> <path of tavik_generate_library>
"""

import os
import subprocess
import sys

from page_startup_test import Page, first_run
from tavik_webdriver import KEY_ENTER, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 200
SESSIONS = 50
NEW_TITLE = "Renamed planning meeting"
NOTE = "Follow up with the design team"


def ok(answer, what):
    if "ok" not in answer:
        raise AssertionError(f"{what}: {answer}")
    return answer["ok"]


def rows(page):
    return page.js("return [...document.querySelectorAll('.library__list .session-row')]"
                   ".map(r => r.dataset.session);")


def row_title(page, session_id):
    return page.js("""
        const row = document.querySelector(`.session-row[data-session="${arguments[0]}"] .session-row__title`);
        return row ? row.textContent : null;""", session_id)


def open_row(page, session_id):
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session_id)
    wait_for(f"the session page of {session_id}", lambda: page.js(
        "const p = document.querySelector('.session-page'); return p ? p.dataset.session : null;") == session_id)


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
        raise AssertionError(f"no meeting mentions {word}")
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
        raise AssertionError(f"the tag {tag['name']} does not narrow the list")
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


def run(binary, generator):
    tavik = TavikRun(binary)
    if not os.environ.get("TAVIK_E2E_SHOTS"):
        os.environ["TAVIK_E2E_SHOTS"] = os.path.join(tavik.work, "shots")
    with tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        tavik.quit_app()

        subprocess.run([generator, tavik.env["TAVIK_PROFILE_DIR"], str(SESSIONS)], check=True, timeout=60)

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
        open_session(page, chosen["session_id"], chosen["title"])
        rename(page, chosen["session_id"])
        write_note(page, chosen["session_id"])
        print(f"screenshots: {os.environ['TAVIK_E2E_SHOTS']}")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

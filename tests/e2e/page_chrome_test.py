#!/usr/bin/env python3
"""End-to-end test of the page's layout in the default 1100 x 720 window and of its chrome when
the web view draws without compositing (WEBKIT_DISABLE_COMPOSITING_MODE=1, as on software
rendering, in virtual machines and on some remote desktops), in the real application (tavik under
Xvfb through WebKitWebDriver, a fresh temporary profile with a generated library):

1. the first run: every screen's controls can be reached in the window (the consent screen's
   continue button among them); the document is marked as drawn without compositing;
2. a meeting's page: its page header, its Action menu, the tag list and a toast draw on an opaque
   ground, so the text under them does not show through; a dialog opened meanwhile covers the
   toast, not the other way round;
3. a new tag's colour form fits its popover: no sideways scroll, Cancel whole inside it; typed on
   the keyboard, a new tag's name and Enter open that form, and Enter again adds the tag to the
   meeting;
4. the summary editor of a long summary keeps Save and Cancel in sight.

Every state is checked for text that does not fit and controls out of reach; with
TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there.

Usage: page_chrome_test.py <path of tavik> <path of tavik_generate_library>
"""

import subprocess
import sys

from page_library_test import click_tab, open_row, user_click
from page_startup_test import Page, drop_queued_downloads, first_run
from tavik_pulse import PulseDaemon
from tavik_webdriver import KEY_ENTER, Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 240
SESSIONS = 6
LONG_SUMMARY = "# Summary\n\n" + "\n\n".join(
    f"## Topic {i}\n\nThe team went through item {i} of the plan, agreed on the owner and set a date." for i in range(1, 16))

# The ground an element is drawn on: its own background colour's alpha, 1 for an opaque one.
GROUND_ALPHA = """
const el = document.querySelector(arguments[0]);
if (!el) return null;
const c = getComputedStyle(el).backgroundColor;
const slash = c.match(/\\/\\s*([0-9.]+)\\s*\\)$/);
if (slash) return parseFloat(slash[1]);
const rgba = c.match(/^rgba\\(([^)]*)\\)$/);
if (rgba) return parseFloat(rgba[1].split(',')[3]);
return 1;"""


def ground_alpha(page, css):
    return page.js(GROUND_ALPHA, css)


def expect_opaque(page, css, what):
    alpha = wait_for(f"the {what}", lambda: ground_alpha(page, css), timeout_s=20)
    expect(f"the {what} draws on an opaque ground", alpha, 1)


def chrome_is_opaque(page, session_id):
    expect("the document is marked as drawn without compositing",
           page.js("return document.documentElement.getAttribute('data-compositing');"), "off")
    open_row(page, session_id)
    expect_opaque(page, ".session-page .page-header, .page-header", "page header")
    expect_opaque(page, ".rail", "rail")
    page.click("Action ▾")
    expect_opaque(page, ".action-menu__pop, .menu", "Action menu")
    page.check_screen("action-menu-opaque")
    page.click("Action ▾")
    # A toast of background work: the voices of a meeting being grouped.
    page.js("window.dispatchEvent(new CustomEvent('tavik:diarize-start', "
            "{detail: {sessionId: arguments[0], title: 'Planning'}}));", session_id)
    expect_opaque(page, ".bgfin-toast", "toast")
    page.check_screen("toast-opaque")
    # A dialog opened meanwhile: the toast waits under its scrim (the screen check asks).
    page.click("Action ▾")
    page.click("✕ Delete recording…")
    page.wait_text("Delete this recording?")
    page.check_screen("dialog-over-toast")
    page.js("[...document.querySelectorAll('.modal button')].find(b => b.textContent === 'Cancel').click();")
    wait_for("the dialog closes", lambda: page.js("return !document.querySelector('.modal-backdrop');"))
    page.js("window.dispatchEvent(new CustomEvent('tavik:diarize-done', "
            "{detail: {sessionId: arguments[0], ok: true, result: {}, elapsed_s: 1}}));", session_id)


def tag_colour_form_fits(page):
    field = ".session-page .tag-combobox__input"
    wait_for("the tag field", lambda: page.js("return !!document.querySelector(arguments[0]);", field))
    page.js("""
        const el = document.querySelector(arguments[0]);
        el.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, 'Quarterly board');
        el.dispatchEvent(new Event('input', {bubbles: true}));""", field)
    page.click('+ create "Quarterly board"')
    wait_for("the colour form", lambda: page.js("return !!document.querySelector('.tag-combobox__create-form');"))
    expect_opaque(page, ".tag-combobox__pop", "tag list")
    fit = page.js("""
        const pop = document.querySelector('.tag-combobox__pop');
        const cancel = [...pop.querySelectorAll('button')].find(b => b.textContent === 'Cancel');
        const p = pop.getBoundingClientRect(), c = cancel.getBoundingClientRect();
        return {sideways: pop.scrollWidth - pop.clientWidth,
                cancelInside: c.left >= p.left - 1 && c.right <= p.right + 1 && c.top >= p.top - 1 && c.bottom <= p.bottom + 1,
                inWindow: p.bottom <= window.innerHeight + 1 && p.top >= -1};""")
    expect("the colour form needs no sideways scroll", fit["sideways"] <= 1, True)
    expect("Cancel lies whole inside the colour form", fit["cancelInside"], True)
    expect("the colour form lies inside the window", fit["inWindow"], True)
    page.check_screen("tag-colour-form")
    page.click("Cancel")


def tag_by_enter(page, session_id):
    """A new tag from the keyboard alone, as a user types it: its name, Enter for its colour form,
    Enter again to add it in the colour shown."""
    name = "Planning"
    field = ".session-page .tag-combobox__input"
    user_click(page, field)
    wait_for("the tag field has the focus", lambda: page.js(
        "return document.activeElement === document.querySelector(arguments[0]);", field))
    # The field still holds the name the colour-form check typed: the user clears it first.
    page.js("""
        const el = document.querySelector(arguments[0]);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, '');
        el.dispatchEvent(new Event('input', {bubbles: true}));""", field)
    page.driver.press(name)
    wait_for("the create row", lambda: page.js(
        "return [...document.querySelectorAll('.tag-combobox__create')].some(b => b.textContent === arguments[0]);",
        f'+ create "{name}"'))
    page.driver.press(KEY_ENTER)
    wait_for("Enter opens the colour form", lambda: page.js(
        "const l = document.querySelector('.tag-combobox__create-label'); return l ? l.textContent : null;")
        == f'Color for "{name}"')
    page.check_screen("tag-enter-colour-form")
    page.driver.press(KEY_ENTER)
    tag = wait_for("Enter creates the tag", lambda: next(
        (t for t in call(page.driver, "list_tags", {}).get("ok") or [] if t["name"] == name), None))
    wait_for("the tag on the meeting", lambda: tag["id"] in (
        call(page.driver, "session_meta_get", {"sessionId": session_id}).get("ok") or {}).get("tag_ids", []))
    wait_for("its chip on the page", lambda: page.js(
        "return [...document.querySelectorAll('.session-tags .tag-chip')].some(c => c.textContent.startsWith(arguments[0]));",
        name))
    expect("the colour form closed", page.js("return !document.querySelector('.tag-combobox__pop');"), True)
    print(f"ok: {name} typed and added with Enter")


def summary_editor_in_sight(page, session_id, other_id):
    saved = call(page.driver, "summary_save_edit", {"sessionId": session_id, "markdown": LONG_SUMMARY})
    if "ok" not in saved:
        raise Failure(f"summary_save_edit: {saved}")
    # The page loads the long summary when the meeting is opened again.
    open_row(page, other_id)
    open_row(page, session_id)
    click_tab(page, "summary")
    page.wait_text("Topic 15")
    page.click("Action ▾")
    page.click("✎ Edit summary")
    wait_for("the summary editor", lambda: page.js("return !!document.querySelector('.summary-panel--edit');"))
    sight = page.js("""
        const found = (label) => [...document.querySelectorAll('.summary-panel--edit button')].find(b => b.textContent === label);
        return ['Save', 'Cancel'].map(label => {
          const r = found(label).getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.top >= 0 && r.bottom <= window.innerHeight && !!hit && found(label).contains(hit);
        });""")
    expect("Save and Cancel of the summary editor are in sight", sight, [True, True])
    page.check_screen("summary-editor")
    page.click("Cancel")


def run(binary, generator):
    tavik = TavikRun(binary)
    tavik.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    with PulseDaemon(tavik.env), tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        drop_queued_downloads(page)
        tavik.quit_app()
        subprocess.run([generator, tavik.env["TAVIK_PROFILE_DIR"], str(SESSIONS)], check=True, timeout=60)
        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        listed = call(page.driver, "list_sessions", {}).get("ok") or []
        # A meeting without a summary yet: the test writes a long one for it.
        chosen = next((r for r in listed if not r.get("has_summary")), None)
        if chosen is None:
            raise Failure(f"the generated library has no meeting without a summary: {listed[:2]}")
        page.click("Library")
        chrome_is_opaque(page, chosen["session_id"])
        tag_colour_form_fits(page)
        tag_by_enter(page, chosen["session_id"])
        other = next(r for r in listed if r["session_id"] != chosen["session_id"])
        summary_editor_in_sight(page, chosen["session_id"], other["session_id"])
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

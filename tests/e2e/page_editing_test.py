#!/usr/bin/env python3
"""End-to-end test of cutting sessions from the session page in the real
application (tavik under Xvfb through WebKitWebDriver, on a temporary
profile):

first run -> two finished sessions of three chunks of spoken audio are written
into the profile, one sealed to the profile's key and one plain -> restart ->
the sealed one opens; "Split into new meeting" on its last turn says that nothing was
recorded after it, and says it again when picked again after the user closed that notice;
"Split into new meeting" on an earlier transcript turn lists a
second meeting, "Split recording", whose transcript starts with the next words
and whose audio plays, while the first now ends before them and plays too ->
on the plain one "Delete from here" shortens the listed duration and its
transcript ends where the cut fell.

Every state is checked for text that does not fit, and a PNG of every state is
saved in the test's temporary folder (or in TAVIK_E2E_SHOTS when set).

Usage: page_editing_test.py <path of tavik> <path of tavik_edit_session>
"""

import os
import subprocess
import sys
import time

from page_startup_test import Page, first_run
from player_watch import player_report, watch_player
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 200
SPLIT_ME = "tavik-1700000000"
TRIM_ME = "tavik-1700100000"


def ok(answer, what):
    if "ok" not in answer:
        raise Failure(f"{what}: {answer}")
    return answer["ok"]


def listed(page):
    return {row["session_id"]: row for row in ok(call(page.driver, "list_sessions", {}), "list_sessions")}


def rows(page):
    return page.js("return [...document.querySelectorAll('.library__list .session-row')]"
                   ".map(r => r.dataset.session);")


def open_row(page, session_id):
    wait_for(f"the row of {session_id}", lambda: session_id in rows(page), timeout_s=30)
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session_id)
    page.wait_session_page(session_id)
    page.js("""
        const tab = [...document.querySelectorAll('.detail-tabs__tab')].find(t => t.textContent === 'transcript');
        tab.click();""")
    wait_for("the transcript turns", lambda: turn_texts(page))


def turn_texts(page):
    return page.js("return [...document.querySelectorAll('.transcript-tab .turn .turn-text')]"
                   ".map(t => t.lastChild ? t.lastChild.textContent : '');")


def open_turn_menu(page, word):
    page.js("""
        const turn = [...document.querySelectorAll('.transcript-tab .turn-text')]
          .find(t => t.lastChild && t.lastChild.textContent === arguments[0]).closest('.turn');
        turn.scrollIntoView({block: 'center'});
        const box = turn.getBoundingClientRect();
        turn.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
          clientX: box.left + 10, clientY: box.top + 5}));""", word)


def cut_notices(page):
    return page.js("return [...document.querySelectorAll('.bgfin-toast')].map(t => t.innerText)"
                   ".filter(t => t.includes('Could not split'));")


def last_turn_says_why(page, word):
    """The last turn has nothing after it to split off: each pick of "Split into new meeting" says
    so, also after the user closed the first notice."""
    for attempt in ("first", "second"):
        open_turn_menu(page, word)
        page.click("Split into new meeting")
        notices = wait_for(f"the {attempt} notice", lambda: cut_notices(page), timeout_s=10)
        if "Nothing recorded after this turn." not in notices[0]:
            raise Failure(f"the {attempt} pick on the last turn says {notices}")
        if attempt == "first":
            page.check_screen("split-last-turn")
            page.js("[...document.querySelectorAll('.bgfin-toast')].find(t => t.innerText.includes('Could not split'))"
                    ".querySelector('.toast-dismiss').click();")
            wait_for("the notice closes", lambda: not cut_notices(page))
    page.js("[...document.querySelectorAll('.bgfin-toast')].find(t => t.innerText.includes('Could not split'))"
            ".querySelector('.toast-dismiss').click();")
    expect("nothing was split", len(listed(page)), 2)
    print(f"ok: the last turn {word!r} says twice that nothing was recorded after it")


def cut_after(page, word, kind, question, confirm):
    """Opens the turn menu on the turn that says `word` and picks the cut. The question names the
    time the cut falls at: `question` with the next timed turn's time in its braces."""
    cut_ts = page.js("""
        const turns = [...document.querySelectorAll('.transcript-tab .turn')];
        const at = turns.findIndex(t => { const x = t.querySelector('.turn-text');
                                          return x && x.lastChild && x.lastChild.textContent === arguments[0]; });
        const next = turns.slice(at + 1).find(t => t.querySelector('.turn-ts'));
        return next ? next.querySelector('.turn-ts').textContent : null;""", word)
    if cut_ts is None:
        raise Failure(f"no timed turn follows {word!r}")
    open_turn_menu(page, word)
    page.click(kind)
    page.wait_text(question.format(cut_ts))
    page.check_screen(f"confirm-{confirm.lower().replace(' ', '-')}")
    page.click(confirm)


# Notes where each click on the page lands, before the page's own handlers see it.
CLICKS_NOTED = """
if (!window.__e2eClicks) {
  window.__e2eClicks = [];
  document.addEventListener('click', (event) => {
    const el = event.target instanceof Element ? event.target : null;
    const line = document.querySelector('[data-e2e-play]');
    window.__e2eClicks.push({onLine: !!line && !!el && line.contains(el), x: event.clientX, y: event.clientY,
                             hit: el ? el.tagName.toLowerCase() + '.' + String(el.className).trim() : String(event.target)});
  }, true);
}
window.__e2eClicks.length = 0;
const line = document.querySelector('.transcript-tab button.turn');
document.querySelectorAll('[data-e2e-play]').forEach((el) => delete el.dataset.e2ePlay);
if (!line) return false;
line.dataset.e2ePlay = '1';
return true;"""
CLICK_ATTEMPTS = 3


def wait_first_line_clear(page, what):
    """Waits until the first timed turn is in view with nothing lying over its middle."""
    wait_for(f"{what}: the first line is clear to click", lambda: page.js("""
        const el = document.querySelector('.transcript-tab button.turn');
        if (!el) return false;
        el.scrollIntoView({block: 'center'});
        const r = el.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!top && el.contains(top);"""), timeout_s=20)


def click_first_line(page, what):
    """Clicks the first timed turn through the driver, as the user's own click (the web view plays
    sound only after a user gesture), and answers once the page saw the click land on it. The driver
    aims at the line and the click comes a moment later: on a busy machine the page can move under
    it or a notice come over it in between, and a click that lands beside the line is no press of
    it. Such a click is said and the line clicked again once nothing lies over it."""
    for _ in range(CLICK_ATTEMPTS):
        if not page.js(CLICKS_NOTED):
            raise Failure(f"{what}: no timed line to click")
        try:
            found = page.driver.s("POST", "/element", {"using": "css selector", "value": "[data-e2e-play]"})
            page.driver.s("POST", f"/element/{next(iter(found.values()))}/click", {})
        except Failure as e:
            # The page built the line anew between the mark and the click.
            print(f"{what}: the line went before the click: {e}")
        clicks = []
        deadline = time.monotonic() + 5
        while not clicks and time.monotonic() < deadline:
            clicks = page.js("return window.__e2eClicks.slice();")
            if not clicks:
                time.sleep(0.1)
        if any(c["onLine"] for c in clicks):
            return
        print(f"{what}: the click did not land on the line: {clicks or 'no click reached the page'}")
        wait_first_line_clear(page, what)
    raise Failure(f"{what}: no click landed on the line in {CLICK_ATTEMPTS} tries")


def plays(page, what):
    watch_player(page)
    wait_for(f"{what}: the player", lambda: page.js(
        "const a = document.querySelector('.session-player audio'); return !!a && a.readyState >= 1;"), timeout_s=30)
    click_first_line(page, what)
    start = page.js("return document.querySelector('.session-player audio').currentTime;")
    try:
        wait_for(f"{what}: the audio plays", lambda: page.js(
            "return document.querySelector('.session-player audio').currentTime;") > start + 0.3, timeout_s=15)
    except Failure:
        print(player_report(page))
        raise
    print(f"ok: {what} plays")


def split(page):
    open_row(page, SPLIT_ME)
    expect("the meeting's words before the split", turn_texts(page)[-1], "Tuesday")
    page.check_screen("before-split")
    last_turn_says_why(page, "Tuesday")
    # The cut falls at the next turn's time: "Marketing" and what follows go.
    cut_after(page, "Strong", "Split into new meeting", "Split into a new meeting at {}?", "Split here")
    page.wait_text("Split into a new meeting", timeout_s=60)
    sessions = wait_for("a third meeting", lambda: listed(page) if len(listed(page)) == 3 else None, timeout_s=30)
    new_id = next(s for s in sessions if s not in (SPLIT_ME, TRIM_ME))
    expect("the new meeting's title", sessions[new_id].get("title"), "Split recording")
    expect("the new meeting starts where the cut fell", new_id, "tavik-1700000002")
    wait_for("the new meeting's row", lambda: new_id in rows(page), timeout_s=30)
    page.check_screen("split")

    wait_for("the shortened transcript", lambda: turn_texts(page) and turn_texts(page)[-1] == "Strong", timeout_s=30)
    plays(page, "the first part")
    open_row(page, new_id)
    expect("the new meeting's first words", turn_texts(page)[:2], ["Marketing", "Wants"])
    expect("the new meeting's last words", turn_texts(page)[-1], "Tuesday")
    plays(page, "the split-off part")
    page.check_screen("split-off-part")


def delete_from_here(page):
    before = listed(page)[TRIM_ME]["duration_seconds"]
    open_row(page, TRIM_ME)
    # After "Budget" comes "We", two seconds into the second chunk; the page
    # cuts at the next turn's whole second.
    cut_after(page, "Budget", "Delete from here", "Delete everything after {}?", "Delete from here")
    page.wait_text("Trimmed to", timeout_s=60)
    after = wait_for("the shorter duration", lambda: listed(page)[TRIM_ME]["duration_seconds"] < before and
                     listed(page)[TRIM_ME]["duration_seconds"], timeout_s=30)
    print(f"ok: {TRIM_ME} lasts {after} s instead of {before} s")
    wait_for("the transcript ends at the cut", lambda: turn_texts(page) and turn_texts(page)[-1] == "Budget",
             timeout_s=30)
    expect("no meeting was added", len(listed(page)), 3)
    page.check_screen("trimmed")


def run(binary, fixture):
    tavik = TavikRun(binary)
    if not os.environ.get("TAVIK_E2E_SHOTS"):
        os.environ["TAVIK_E2E_SHOTS"] = os.path.join(tavik.work, "shots")
    with PulseDaemon(tavik.env), tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        tavik.quit_app()

        profile = tavik.env["TAVIK_PROFILE_DIR"]
        subprocess.run([fixture, profile, SPLIT_ME, "sealed", "1700000000"], check=True, timeout=60, env=tavik.env)
        subprocess.run([fixture, profile, TRIM_ME, "plain", "1700100000"], check=True, timeout=60, env=tavik.env)

        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        page.wait_phase("main")
        wait_for("two rows", lambda: sorted(rows(page)) == [SPLIT_ME, TRIM_ME], timeout_s=30)
        split(page)
        delete_from_here(page)
        print(f"screenshots: {os.environ['TAVIK_E2E_SHOTS']}")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of what a returning user meets in the real application (tavik under Xvfb
through WebKitWebDriver, on a temporary profile holding four generated meetings, on a computer
where no web browser can be opened):

1. every start shows the library as loading until its meetings arrive: watched from the moment
   the page's document exists, before the page's own script runs, no state of the page ever
   holds the empty library's words, and the wordmark is first drawn in its own face;
2. "Get an API key ↗" in the "Q&A needs an AI provider" dialog says, inside the dialog, that no
   browser could be opened, and a real pointer click on its "Copy address" puts the address on
   the clipboard while the dialog is open;
3. "Send To…" of a meeting with Nerd Mode off names Nerd Mode beside the section it points to;
4. the speech model's download, failed offline and told before the first restart, is tried again
   at every start and fails again, and no start tells it again.

With TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there (else in the test's
temporary folder): the library loading (its list held back for a moment) and loaded, the dialog
with the copied address, and the Send To menu.

Usage: returning_user_test.py <path of tavik> <path of tavik_generate_library>
"""

import json
import os
import subprocess
import sys

from page_startup_test import Page, first_run
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
DEADLINE_S = 280
SESSIONS = 4
STARTS = 3
EMPTY_TEXT = "No meetings yet"
HOLD_MS = 3000

# Installed while the new document is still being read: records every state the page's DOM
# takes. A MutationObserver runs after every batch of changes, before anything is painted, so a
# state that was drawn for a single frame is among those it saw. `late` says whether the main
# frame was drawn before the watch began (the watch would then have missed the start). With a
# hold time, the page's first list request reaches the back end only that much later, as on a
# slow disk, so that the loading state can be seen in a picture.
WATCH_SCRIPT = """
const [emptyText, holdMs] = arguments;
if (!location.href.startsWith('tavik://app/') || !document.documentElement) return null;
if (window.__e2eStart) return {late: window.__e2eStart.late};
const start = {late: !!document.querySelector('[data-phase="main"]'), began: performance.now(), empty: [],
               loading: null, rows: null, wordmark: null, toasts: []};
window.__e2eStart = start;
const faceLoaded = (family) => [...document.fonts].some(
  (face) => face.family.replace(/["']/g, '') === family && face.status === 'loaded');
const look = () => {
  const body = document.body;
  if (!body) return;
  const at = Math.round(performance.now());
  if (body.textContent.includes(emptyText)) start.empty.push(at);
  if (start.loading === null && document.querySelector('.library__list .library__loading')) start.loading = at;
  if (start.rows === null && document.querySelector('.library__list .session-row')) start.rows = at;
  for (const toast of document.querySelectorAll('.bgfin-toast')) {
    const said = `${toast.dataset.toastId}: ${toast.querySelector('.bgfin-text .bgfin-text').textContent}`;
    if (!start.toasts.includes(said)) start.toasts.push(said);
  }
  if (start.wordmark === null && document.querySelector('.wm-name')) {
    start.wordmark = {at, faceLoaded: faceLoaded('Cormorant Garamond')};
  }
};
new MutationObserver(look).observe(document, {childList: true, subtree: true, characterData: true});
look();
if (holdMs > 0) {
  const handler = window.webkit.messageHandlers.tavik;
  const post = handler.postMessage.bind(handler);
  let held = false;
  handler.postMessage = (text) => {
    if (!held && JSON.parse(text).cmd === 'list_sessions') {
      held = true;
      setTimeout(() => post(text), holdMs);
      return;
    }
    post(text);
  };
}
return {late: start.late};
"""


def shots_folder(tavik):
    folder = os.environ.get("TAVIK_E2E_SHOTS") or os.path.join(tavik.work, "shots")
    os.makedirs(folder, exist_ok=True)
    return folder


def shot(page, name):
    path = os.path.join(shots_folder(page.run), name)
    page.js("return document.fonts.ready.then(() => true);")
    page.driver.screenshot(path)
    print(f"screenshot: {path}")


def rows(page):
    return page.js("return document.querySelectorAll('.library__list .session-row').length;")


def watched_start(tavik, hold_ms=0):
    """Starts tavik with the watch in place from the first moment of its page; the page, and what
    the watch saw once the meetings are listed."""
    for attempt in range(5):
        driver = tavik.open_app_watched(WATCH_SCRIPT, [EMPTY_TEXT, hold_ms])
        page = Page(tavik, driver)
        if not driver.execute("return window.__e2eStart.late;"):
            return page
        # The driver came to the page after it had drawn its main frame: this start proves nothing.
        print(f"the watch began after the main frame on attempt {attempt + 1}; starting again")
        tavik.quit_app()
    raise Failure("the watch never began before the page drew its main frame")


NEMOTRON = "nemotron-speech-streaming-en-0.6b-560ms-int8"


def fail_speech_download_offline(page):
    """Offline (the tests' catalogue sends downloads to a closed port), the speech model's download
    fails: the page says so."""
    call(page.driver, "download_queue_enqueue", {"kind": "asr", "id": NEMOTRON})
    page.wait_text("Speech model did not download")


def speech_download_phase(page):
    rows = call(page.driver, "download_queue_status", {}).get("ok") or []
    return next((row["phase"]["state"] for row in rows if row["id"] == NEMOTRON), None)


def seen_at_start(page):
    wait_for("the meetings are listed", lambda: rows(page) == SESSIONS, timeout_s=60)
    return page.js("return window.__e2eStart;")


def start_shows_loading_not_empty(tavik):
    """STARTS starts of a profile with meetings: the library is loading, never empty."""
    for number in range(1, STARTS + 1):
        page = watched_start(tavik)
        # The start tries the speech model again, and the closed port fails it again at once; the
        # page hears of it before the queue's answer to the test comes back.
        wait_for("the start's retry of the speech model fails", lambda: speech_download_phase(page) == "failed")
        seen = seen_at_start(page)
        print(f"start {number}: {json.dumps(seen)}")
        expect(f"start {number}: no state of the page held {EMPTY_TEXT!r}", seen["empty"], [])
        if seen["loading"] is None or seen["loading"] > seen["rows"]:
            raise Failure(f"start {number}: the list was not said to be loading before its rows came: {seen}")
        expect(f"start {number}: the wordmark is first drawn in its own face", seen["wordmark"]["faceLoaded"], True)
        expect(f"start {number}: the offline download's failure, told before, is not told again",
               [said for said in seen["toasts"] if said.startswith("download-asr")], [])
        tavik.quit_app()


def loading_pictures(tavik):
    """One more start whose list arrives HOLD_MS late, pictured while it loads and once loaded."""
    page = watched_start(tavik, HOLD_MS)
    wait_for("the loading line", lambda: page.js(
        "return !!document.querySelector('.library__list .library__loading');"), timeout_s=30)
    shot(page, "151-item1-library-loading.png")
    seen = seen_at_start(page)
    expect("a held list: no state of the page held the empty library's words", seen["empty"], [])
    shot(page, "151-item1-library-loaded.png")
    return page


ELEMENT_BY_TEXT = "//{tag}[normalize-space(.)={text}]"


def xpath_literal(text):
    """`text` as an XPath string (which has no escapes: a double quote is joined in with concat)."""
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", '\"', ".join(f'"{part}"' for part in text.split('"')) + ")"


def element(page, text, tag, within):
    xpath = within + ELEMENT_BY_TEXT.format(tag=tag, text=xpath_literal(text))
    found = wait_for(f"a {tag} reading {text!r}", lambda: page.driver.s(
        "POST", "/elements", {"using": "xpath", "value": xpath}))
    return found[0]


def pointer_click(page, text, tag="button", within=""):
    """A click of the pointer, through the driver: it fails ("element click intercepted") when
    something else, a dialog's backdrop, lies over the element's middle."""
    page.driver.s("POST", f"/element/{next(iter(element(page, text, tag, within).values()))}/click", {})


def pointer_hover(page, text, tag="button", within=""):
    """The pointer moved onto the element's middle, as a user reaching into a menu."""
    page.driver.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {
        "pointerType": "mouse"}, "actions": [{"type": "pointerMove", "origin": element(page, text, tag, within),
                                              "x": 0, "y": 0}]}]})


def clipboard_text(page):
    """What a paste into the page's search box brings: the clipboard's text, as the user gets it."""
    page.js("const box = document.querySelector(arguments[0]); box.focus(); box.select();", SEARCH_BOX)
    page.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "v"},
        {"type": "keyUp", "value": "v"}, {"type": "keyUp", "value": "\ue009"}]}]})
    page.driver.s("DELETE", "/actions")
    return page.js("return document.querySelector(arguments[0]).value;", SEARCH_BOX)


SEARCH_BOX = 'input[aria-label="Search"]'
DIALOG = "//div[@role='dialog']"


def link_inside_dialog(page):
    """The API-key link of the AI-required dialog, with no browser to open it."""
    page.js("document.querySelector('[data-nav=\"search\"]').click();")
    page.wait_text("Every word has to match")
    page.js("""
        const el = document.querySelector(arguments[0]);
        el.focus();
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, arguments[1]);
        el.dispatchEvent(new Event('input', {bubbles: true}));""", SEARCH_BOX, "what is on the roadmap?")
    pointer_click(page, "Ask")
    page.wait_text("Q&A needs an AI provider")
    pointer_click(page, "Get an API key ↗", within=DIALOG)
    page.wait_text("No web browser could be opened")
    said = page.js("return document.body.innerText;")
    link = next(word for word in said.split() if word.startswith("https://"))
    # Wherever the address is offered, a real click reaches it while the dialog is open: WebDriver
    # refuses the click ("element click intercepted") when the dialog's backdrop lies over it.
    pointer_click(page, "Copy address")
    page.wait_text("Copied ✓")
    expect("the dialog is still open", page.has_text("Q&A needs an AI provider"), True)
    expect("no toast lies under the dialog's backdrop", page.js(
        "return [...document.querySelectorAll('.bgfin-toast')].map(t => t.textContent);"), [])
    shot(page, "151-item2-dialog-link-copied.png")
    pointer_click(page, "Close", within=DIALOG)
    wait_for("the dialog closes", lambda: not page.has_text("Q&A needs an AI provider"))
    expect("the clipboard holds the link's address", clipboard_text(page), link)


def send_to_names_nerd_mode(page):
    """Send To… with Nerd Mode off, and no integration defined."""
    page.js("document.querySelector('[data-nav=\"library\"]').click();")
    wait_for("a meeting's page", lambda: page.js("return !!document.querySelector('.session-page');"), timeout_s=30)
    pointer_click(page, "Action ▾")
    pointer_hover(page, "↗ Send To… ◂")
    note = wait_for("the Send To note", lambda: page.js(
        "const n = document.querySelector('.action-menu__pop--sub .menu__item--note'); return n ? n.textContent : null;"))
    expect("the Send To note names Nerd Mode", note,
           "Turn on Nerd Mode in Settings → Display, then define one in Settings > Integrations")
    shot(page, "151-item4-send-to-nerd-off.png")


def install_embedding_model(tavik):
    """The generated sentence-embedding model, without which no question is asked."""
    folder = os.path.join(tavik.work, "embedding-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "embedding_models.py"), folder], check=True, timeout=120)
    tavik.env["TAVIK_EMBED_DIR"] = os.path.join(folder, "main")


def run(binary, generator):
    tavik = TavikRun(binary)
    tavik.without_programs({"xdg-open"})
    install_embedding_model(tavik)
    with tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        fail_speech_download_offline(page)
        tavik.quit_app()
        subprocess.run([generator, tavik.env["TAVIK_PROFILE_DIR"], str(SESSIONS)], check=True, timeout=60)

        start_shows_loading_not_empty(tavik)
        page = loading_pictures(tavik)
        link_inside_dialog(page)
        send_to_names_nerd_mode(page)
        print(f"screenshots: {shots_folder(tavik)}")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of the main window's start-up screens, as a new user meets
them in the real application (tavik under Xvfb through WebKitWebDriver, on a
temporary profile):

first run -> terms -> consent -> setup wizard -> recovery words shown and
confirmed -> the library; a passphrase added in Settings, where the page's
length rule and the vault's strength gate both refuse a weak one (a repeated
word in capitals too); quit and start again -> unlock screen -> a wrong
passphrase reads "Wrong passphrase. Try again." -> the right one opens the
library.

The agreement, consent and unlock screens are worked with the keyboard alone
and their focus order is checked. On every screen the page is checked for
text that runs out of its box or off the window. With TAVIK_E2E_SHOTS set to
a folder, a PNG of every screen is saved there to be looked at.

Usage: page_startup_test.py <path of tavik>
"""

import json
import os
import sys

from tavik_webdriver import (KEY_ENTER, KEY_ESCAPE, KEY_SPACE, KEY_TAB, Failure, TavikRun, call, expect,
                             run_with_deadline, wait_for)

DEADLINE_S = 280
WEAK_PASSPHRASE = "aaaaaaaaaaaaaaaaaaaaaaaa"
# A dictionary word in capitals, repeated: weak on a Turkish desktop too, where "I" lowers to "ı".
WEAK_IN_CAPITALS = "INTERNETINTERNETINTERNET"
PASSPHRASE = "violet harbor quietly tangent 1947 moss"

# Describes the focused element the way a keyboard user meets it.
FOCUS_SCRIPT = """
const el = document.activeElement;
if (!el || el === document.body) return 'body';
const label = el.getAttribute('aria-label') || (el.labels && el.labels[0] && el.labels[0].textContent)
  || el.textContent || el.getAttribute('placeholder') || '';
return `${el.tagName.toLowerCase()}${el.type ? ':' + el.type : ''} ${label.trim().replace(/\\s+/g, ' ')}`;
"""

# Lists visible elements whose text is cut off by their own box or that reach
# past the window's right edge (a scrolling pane is allowed to hold more),
# toasts that show through an open dialog's backdrop, and a dialog's action
# buttons that run out of the dialog.
LAYOUT_SCRIPT = """
const problems = [];
const backdrop = document.querySelector('.modal-backdrop');
if (backdrop) {
  for (const toast of document.querySelectorAll('.bgfin-toast')) {
    const r = toast.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (top && !backdrop.contains(top)) problems.push(`a toast lies over the dialog: ${toast.textContent.slice(0, 40)}`);
  }
}
for (const dialog of document.querySelectorAll('[role=dialog]')) {
  const d = dialog.getBoundingClientRect();
  if (d.width === 0 || d.height === 0) continue;
  for (const button of dialog.querySelectorAll('.modal__actions button')) {
    const b = button.getBoundingClientRect();
    if (b.width === 0 || b.height === 0) continue;
    if (b.left < d.left - 1 || b.right > d.right + 1 || b.top < d.top - 1 || b.bottom > d.bottom + 1) {
      problems.push(`a dialog's button runs out of the dialog: "${button.textContent.trim().slice(0, 40)}" spans x ${Math.round(b.left)}-${Math.round(b.right)}, the dialog x ${Math.round(d.left)}-${Math.round(d.right)}`);
    }
  }
}
const width = document.documentElement.clientWidth;
// Whether the nearest ancestor that clips sideways lies within the window:
// then nothing of the element shows past the edge (a sliding progress bar).
const clippedWithin = (el) => {
  for (let a = el.parentElement; a; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'hidden' || s.overflowX === 'clip') return a.getBoundingClientRect().right <= width + 1;
  }
  return false;
};
for (const el of document.querySelectorAll('body *')) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) continue;
  const style = getComputedStyle(el);
  if (style.visibility === 'hidden') continue;
  const name = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || '').trim().slice(0, 40)}"`;
  if (box.right > width + 1 && style.position !== 'fixed' && !clippedWithin(el)) problems.push(`past the right edge: ${name}`);
  const clips = style.overflowX === 'hidden' || style.overflowX === 'clip';
  // An element without text (a progress track whose bar slides) cuts no text off.
  if (clips && (el.textContent || '').trim() !== '' && el.scrollWidth > el.clientWidth + 1 && style.textOverflow !== 'ellipsis')
    problems.push(`text cut off: ${name}`);
}
// A control the window cuts off must be one a scroll brings into view: some box around it (or
// the document) scrolls further, and no box that does not scroll cuts it off first.
const height = document.documentElement.clientHeight;
const reachable = (el, box) => {
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const s = getComputedStyle(a);
    if ((s.overflowY === 'auto' || s.overflowY === 'scroll') && a.scrollHeight > a.clientHeight + 1) return true;
    if (s.overflowY === 'hidden' || s.overflowY === 'clip') {
      const r = a.getBoundingClientRect();
      if (box.bottom > r.bottom + 1 || box.top < r.top - 1) return false;
    }
  }
  const root = document.scrollingElement || document.documentElement;
  return getComputedStyle(document.body).overflowY !== 'hidden' && root.scrollHeight > root.clientHeight + 1;
};
for (const el of document.querySelectorAll('button, input, select, textarea')) {
  const box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
  if (box.top >= -1 && box.bottom <= height + 1) continue;
  if (!reachable(el, box)) {
    problems.push(`out of reach past the window's edge: ${el.tagName.toLowerCase()} "${(el.textContent || el.value || '').trim().slice(0, 40)}"`);
  }
}
return problems;
"""


# Whether the button that reads arguments[0] lies whole in the window and nothing covers it.
WHOLE_IN_SIGHT = """
const b = [...document.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]);
if (!b) return null;
const r = b.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.bottom - 2);
return r.top >= 0 && r.bottom <= window.innerHeight && !!hit && b.contains(hit);
"""


class Page:
    def __init__(self, run, driver):
        self.run = run
        self.driver = driver
        self.shots = os.environ.get("TAVIK_E2E_SHOTS")
        self.count = 0
        if self.shots:
            os.makedirs(self.shots, exist_ok=True)

    def js(self, script, *args):
        return self.driver.execute(script, list(args))

    def phase(self):
        return self.js("const el = document.querySelector('[data-phase]'); return el ? el.dataset.phase : null;")

    def wait_phase(self, wanted):
        wait_for(f"phase {wanted}", lambda: self.phase() == wanted, timeout_s=30)
        print(f"ok: phase {wanted}")

    def shown_session(self):
        """The session id of the meeting page on screen, or None."""
        return self.js("const p = document.querySelector('.session-page'); return p ? p.dataset.session : null;")

    def wait_session_page(self, session_id):
        """Waits for the meeting page of `session_id`; a failure says what the library showed instead
        (the page still loading or failing to load, another meeting, a locked row)."""
        try:
            wait_for(f"the session page of {session_id}", lambda: self.shown_session() == session_id)
        except Failure as failure:
            shown = self.js("""
                const row = document.querySelector(`.session-row[data-session="${arguments[0]}"]`);
                const pane = document.querySelector('.summary-pane');
                const active = document.querySelector('.session-row--active');
                return {row: row ? row.className : null, active: active ? active.dataset.session : null,
                        pane: pane ? pane.innerText.slice(0, 200) : null};""", session_id)
            raise Failure(f"{failure}; the library shows {json.dumps(shown)}") from None

    def has_text(self, text):
        return self.js("return document.body.innerText.includes(arguments[0]);", text)

    def wait_text(self, text, timeout_s=30):
        wait_for(f"the page shows {json.dumps(text)}", lambda: self.has_text(text), timeout_s=timeout_s)
        print(f"ok: shows {json.dumps(text)}")

    def click(self, text, tag="button"):
        """Clicks the enabled element of that tag whose own text, or label, is `text`."""
        clicked = wait_for(f"a {tag} reading {json.dumps(text)}", lambda: self.js("""
            const [tag, text] = arguments;
            for (const el of document.querySelectorAll(tag)) {
              const own = (el.labels && el.labels[0] ? el.labels[0].textContent : el.textContent).trim();
              if (own === text && !el.disabled) {
                el.scrollIntoView({block: 'nearest'});
                // Clicked after the script returns: the driver does not wait on what the click starts.
                setTimeout(() => el.click(), 0);
                return true;
              }
            }
            return false;""", tag, text))
        return clicked

    def type_into(self, placeholder_or_label, text):
        self.js("""
            const [name, text] = arguments;
            const el = [...document.querySelectorAll('input')].find(i => i.placeholder === name
              || (i.labels && i.labels[0] && i.labels[0].textContent.trim() === name));
            el.focus();
            const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
            set.call(el, text);
            el.dispatchEvent(new Event('input', {bubbles: true}));""", placeholder_or_label, text)

    def focused(self):
        return self.js(FOCUS_SCRIPT)

    def tab_order(self, count):
        order = []
        for _ in range(count):
            self.driver.press(KEY_TAB)
            order.append(self.focused())
        return order

    def check_screen(self, name):
        """Saves the screen's picture when asked to, and checks that its text fits."""
        self.js("return document.fonts.ready.then(() => true);")
        self.count += 1
        if self.shots:
            path = os.path.join(self.shots, f"{self.count:02d}-{name}.png")
            self.driver.screenshot(path)
            print(f"screenshot: {path}")
        expect(f"{name}: text fits and nothing runs off the window", self.js(LAYOUT_SCRIPT), [])


def drop_queued_downloads(page):
    """Cancels what the first-run plan queued. The tests' catalogue sends downloads to a closed port, so
    the streaming recogniser's would retry with toasts over the dialogs and buttons the tests use."""
    for item in call(page.driver, "download_queue_status", {}).get("ok") or []:
        call(page.driver, "download_queue_cancel", {"id": item["id"]})
    wait_for("the queue empties", lambda: not call(page.driver, "download_queue_status", {}).get("ok"))
    wait_for("no download toast", lambda: not page.js(
        "return [...document.querySelectorAll('.bgfin-toast')].some(t => /speech model/i.test(t.textContent));"))


def first_run(page, at_plan=None):
    """A new user's first run; `at_plan`, when given, is called with the page while the setup plan
    is shown."""
    page.wait_phase("eula")
    page.wait_text("Terms & Privacy")
    page.check_screen("terms")
    # Keyboard alone: the two document tabs, the document pane, the agreement box.
    expect("terms focus order", page.tab_order(4), [
        "button:button Terms of Service",
        "button:button Privacy Policy",
        "div Terms of Service",
        "input:checkbox I have read and agree to the Terms of Service and Privacy Policy.",
    ])
    page.driver.press(KEY_SPACE)
    page.driver.press(KEY_TAB)
    expect("terms button reached", page.focused(), "button:button I agree — continue")
    page.driver.press(KEY_ENTER)

    page.wait_phase("consent")
    page.wait_text("Before you start")
    page.check_screen("consent")
    expect("the consent screen's button lies whole in the window", page.js(WHOLE_IN_SIGHT,
                                                                           "Check every item to continue"), True)
    for _ in range(4):
        page.driver.press(KEY_TAB)
        if not page.focused().startswith("input:checkbox"):
            raise Failure(f"consent: a checkbox was expected to have the focus, got {page.focused()}")
        page.driver.press(KEY_SPACE)
    page.driver.press(KEY_TAB)
    expect("consent button reached", page.focused(), "button:button I acknowledge — continue")
    page.driver.press(KEY_ENTER)

    page.wait_phase("welcome")
    page.wait_text("Welcome to Tavik")
    page.check_screen("wizard-welcome")
    page.click("Get started")
    page.wait_text("What is your name?")
    expect("the name field has the focus", page.focused(), "input:text What is your name?")
    page.driver.press("Ada Lovelace")
    page.wait_text("(set via TAVIK_PROFILE_DIR)")
    page.check_screen("wizard-about-you")
    page.driver.press(KEY_ENTER)

    page.wait_text("Step 3 / 5 — Microphone")
    wait_for("the microphone list", lambda: not page.has_text("Detecting devices…"))
    page.check_screen("wizard-microphone")
    page.click("Continue")
    page.wait_text("Would you like live speaker names?")
    # Without the streaming speaker model (none can be downloaded) the step says so.
    diarizer = page.run.env.get("TAVIK_NEMOTRON3_DIAR_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(page.run.binary)), "models", "nemotron3-diar")
    if not os.path.isfile(os.path.join(diarizer, "learnable_sil_emb.bin")):
        page.wait_text("Live speaker names need the streaming speaker model, which is not on this computer")
    page.check_screen("wizard-speaker-names")
    page.click("Continue")
    page.wait_text("Here's how Tavik is set up")
    # The plan shows where each download stands and never waits for one.
    wait_for("the plan rows", lambda: page.js("return document.querySelectorAll('.plan-row').length;") == 3)
    page.check_screen("wizard-plan")
    if at_plan:
        at_plan(page)
    page.click("Start using Tavik")

    page.wait_phase("main")
    drop_queued_downloads(page)
    page.wait_text("These five words reopen your recordings")
    words = page.js("return [...document.querySelectorAll('.recovery-words li')].map(li => li.textContent);")
    expect("five recovery words shown", len(words), 5)
    page.check_screen("recovery-words")
    page.click("I saved my recovery key", tag="input")
    page.click("Done")
    wait_for("the words dialog closes", lambda: not page.has_text("Your recovery key"))
    page.wait_text("No meetings yet")
    page.check_screen("library")


def add_passphrase(page):
    # The command the page's button calls: a repeated word in capitals is as weak as in lower case.
    refused = call(page.driver, "switch_vault_mode", {"newPassphrase": WEAK_IN_CAPITALS, "currentPassphrase": None})
    expect("a repeated word in capitals is refused as too weak",
           refused.get("err", {}).get("message", "").startswith("config: vault: passphrase too weak (score 0/4)"), True)
    page.click("Settings")
    page.click("Display")
    page.wait_text("Text size")
    page.js("document.querySelector('[role=switch][aria-label=\"Nerd Mode\"]').click();")
    page.click("Profile")
    page.click("Add a passphrase…")
    # The page's own floor comes first, the vault's strength gate after it.
    page.type_into("New passphrase", "short passphrase")
    page.type_into("Confirm passphrase", "short passphrase")
    page.click("Add passphrase")
    page.wait_text("Passphrase must be at least 22 characters.")
    page.type_into("New passphrase", WEAK_PASSPHRASE)
    page.type_into("Confirm passphrase", WEAK_PASSPHRASE)
    page.click("Add passphrase")
    page.wait_text("passphrase too weak", timeout_s=60)
    page.check_screen("passphrase-refused")
    page.type_into("New passphrase", PASSPHRASE)
    page.type_into("Confirm passphrase", PASSPHRASE)
    page.click("Add passphrase")
    page.wait_text("✓ Passphrase added — Tavik will ask for it on next launch.", timeout_s=60)
    page.check_screen("passphrase-added")


def unlock(page):
    page.wait_phase("unlock")
    page.wait_text("Enter your vault passphrase.")
    expect("the passphrase field has the focus", page.focused(), "input:password Passphrase")
    page.check_screen("unlock")
    page.driver.press("not the passphrase at all", KEY_ENTER)
    page.wait_text("Wrong passphrase. Try again.")
    expect("the emptied field has the focus again", page.js("return document.activeElement.value;"), "")
    expect("focus after a wrong passphrase", page.focused(), "input:password Passphrase")
    page.check_screen("unlock-wrong")
    # With the field empty the Unlock button is disabled and out of the tab order.
    expect("unlock focus order", page.tab_order(3), [
        "input:checkbox Show passphrase",
        "button:button Forgot passphrase?",
        "button:button Open a different profile…",
    ])
    # The reset dialog asks for the typed word; Escape leaves it without touching the vault.
    page.click("Forgot passphrase?")
    page.wait_text("Reset the vault?")
    expect("the reset word field has the focus", page.focused(), "input:text Type RESET to confirm:")
    expect("reset stays disabled", page.js(
        "return [...document.querySelectorAll('button')].find(b => b.textContent === 'Reset vault and start over')"
        ".disabled;"), True)
    page.check_screen("unlock-reset-dialog")
    page.driver.press(KEY_ESCAPE)
    wait_for("the reset dialog closes", lambda: not page.has_text("Reset the vault?"))

    page.js("document.getElementById('unlock-passphrase').focus();")
    page.driver.press(PASSPHRASE, KEY_ENTER)
    page.wait_phase("main")
    page.wait_text("No meetings yet")
    page.check_screen("unlocked-library")

    # A passphrase vault shows the recovery words only after the passphrase.
    page.click("Settings")
    page.click("Profile")
    page.click("Show recovery key…")
    page.wait_text("Enter your passphrase to show the recovery key.")
    page.driver.press("wrong", KEY_ENTER)
    page.wait_text("The passphrase is incorrect.")
    page.check_screen("recovery-key-passphrase")
    page.driver.press(PASSPHRASE, KEY_ENTER)
    page.wait_text("These five words reopen your recordings", timeout_s=60)


def run(binary):
    with TavikRun(binary) as tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        add_passphrase(page)

        tavik.quit_app()
        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        unlock(page)
        if os.environ.get("TAVIK_E2E_DESKTOP_LANGUAGE"):
            logs = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "logs")
            text = "".join(open(os.path.join(logs, name), encoding="utf-8").read() for name in os.listdir(logs))
            expect("the desktop's locale was in force", "is not installed here" in text, False)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

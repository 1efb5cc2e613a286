#!/usr/bin/env python3
"""End-to-end test of the Settings page in the real application (tavik under
Xvfb through WebKitWebDriver, on a temporary profile), as a new user meets it
after the first run:

Settings opens on Recordings -> the sections are reached by keyboard alone ->
Dark and A+ take effect and are kept in the machine settings -> Ctrl+Alt+P is
captured as the record shortcut -> a tag is created, then deleted -> the
standard prompt is saved at 40 characters and refused at 39 -> a feed address
the back end refuses shows its reason -> the storage figures and a disabled
clear button -> the user's name is saved -> Mobile Sync without its back end
says so and About shows the build -> Nerd Mode on shows its sections, off hides them again.

Every state is checked for text that does not fit, and a PNG of every state is
saved when TAVIK_E2E_SHOTS names a folder.

Usage: page_settings_test.py <path of tavik>
"""

import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from page_startup_test import Page, first_run
from tavik_webdriver import KEY_TAB, Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 300
PROMPT_40 = "Summarize decisions and owners in bullets"[:40]
API_KEY = "sk-e2e-7f3a9c1d5b"


class ChatPeer(BaseHTTPRequestHandler):
    """An OpenAI-compatible server on loopback: a model list and a chat endpoint. With `keyed`
    it answers only requests that carry API_KEY."""
    keyed = False

    def _refused(self):
        if self.keyed and self.headers.get("Authorization") != f"Bearer {API_KEY}":
            self.send_response(401)
            self.end_headers()
            return True
        return False

    def _json(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self._refused():
            return
        if self.path.endswith("/v1/models"):
            self._json({"object": "list", "data": [{"id": "local-model"}, {"id": "other-model"}]})
        else:
            self.send_response(404)
            self.end_headers()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self._refused():
            return
        if self.path.endswith("/v1/chat/completions"):
            self._json({"id": "c1", "object": "chat.completion", "model": "local-model", "choices": [
                {"index": 0, "message": {"role": "assistant", "content": "ok"}, "finish_reason": "stop"}]})
        else:
            self.send_response(404)
            self.end_headers()

    def log_message(self, *args):
        pass


def start_peer(keyed):
    handler = type("KeyedPeer" if keyed else "OpenPeer", (ChatPeer,), {"keyed": keyed})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def ok(answer, what):
    if "ok" not in answer:
        raise Failure(f"{what}: {json.dumps(answer)}")
    return answer["ok"]


def machine(page):
    return ok(call(page.driver, "machine_settings", {}), "machine_settings")["settings"]


def section(page):
    return page.js("const el = document.querySelector('.settings__content'); return el ? el.dataset.section : null;")


def open_section(page, name):
    page.js("""
        const nav = document.querySelector('nav[aria-label="Settings sections"]');
        [...nav.querySelectorAll('button')].find(b => b.textContent.trim() === arguments[0]).click();""", name)
    wait_for(f"the {name} section", lambda: section(page) == name)
    print(f"ok: section {name}")


def set_value(page, selector, text):
    """Types into a field the way React sees typing."""
    page.js("""
        const [selector, text] = arguments;
        const el = document.querySelector(selector);
        el.focus();
        const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
        el.dispatchEvent(new Event('input', {bubbles: true}));""", selector, text)


def keyboard_reaches_sections(page):
    # The first Tab stops after the rail land on the section buttons, in order, by their names.
    page.js("document.querySelector('nav[aria-label=\"Settings sections\"] button').focus();")
    first = page.focused()
    order = [first] + page.tab_order(5)
    expect("section buttons by keyboard", order, [
        "button:button Display", "button:button Recordings", "button:button Tags", "button:button Calendars",
        "button:button Mobile Sync", "button:button Prompts"])


def display(page):
    open_section(page, "Display")
    page.check_screen("settings-display")
    page.click("Dark")
    wait_for("the dark theme", lambda: page.js("return document.documentElement.dataset.theme;") == "dark")
    page.js("document.querySelector('[aria-label=\"Increase text size\"]').click();")
    page.wait_text("110%")
    wait_for("appearance and zoom kept", lambda: (lambda m: m.get("appearance") == "dark" and m.get("ui_zoom") == 1.1)(
        machine(page)))
    print("ok: Dark and A+ kept in the machine settings")
    page.check_screen("settings-display-dark")
    page.js("document.querySelector('[aria-label=\"Decrease text size\"]').click();")
    wait_for("zoom back at 100%", lambda: machine(page).get("ui_zoom") == 1.0)


def shortcut(page):
    open_section(page, "Recordings")
    page.js("document.querySelector('.hotkey-field__button').click();")
    wait_for("capturing", lambda: page.has_text("Press a shortcut, Esc to cancel"))
    ctrl, alt = "\ue009", "\ue00a"
    page.driver.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": ctrl}, {"type": "keyDown", "value": alt}, {"type": "keyDown", "value": "p"},
        {"type": "keyUp", "value": "p"}, {"type": "keyUp", "value": alt}, {"type": "keyUp", "value": ctrl}]}]})
    page.driver.s("DELETE", "/actions")
    wait_for("the shortcut kept", lambda: machine(page).get("record_hotkey") == "Control+Alt+P"
             or page.js("return document.querySelector('.hotkey-field .meta--danger')?.textContent || '';"))
    refused = page.js("return document.querySelector('.hotkey-field .meta--danger')?.textContent || '';")
    if refused:
        raise Failure(f"the shortcut was refused: {refused}")
    expect("key caps shown", page.js(
        "return [...document.querySelectorAll('.hotkey-field .keycap')].map(k => k.textContent);"), ["Ctrl", "Alt", "P"])
    page.check_screen("settings-recordings")


def tags(page):
    open_section(page, "Tags")
    page.click("+ New tag")
    set_value(page, "#tag-name", "Weekly stand-up")
    page.click("Save")
    page.wait_text('Tag "Weekly stand-up" created.')
    listed = ok(call(page.driver, "list_tags", {}), "list_tags")
    expect("the tag is stored", [t["name"] for t in listed], ["Weekly stand-up"])
    page.check_screen("settings-tags")
    page.click("Delete tag")
    page.js("""[...document.querySelectorAll('.modal button')].find(b => b.textContent.trim() === 'Delete tag').click();""")
    wait_for("the tag is gone", lambda: ok(call(page.driver, "list_tags", {}), "list_tags") == [])
    print("ok: tag deleted")


def prompts(page):
    open_section(page, "Prompts")
    page.wait_text("Describe what this analysis should produce")
    set_value(page, "#prompt-directive", PROMPT_40[:39])
    page.click("Save")
    page.wait_text("The Summarizer prompt must be at least 40 characters — it drives every summary.")
    set_value(page, "#prompt-directive", PROMPT_40)
    page.click("Save")
    wait_for("the standard prompt saved", lambda: any(
        p["id"] == "builtin:tavik" and p["directive_md"] == PROMPT_40
        for p in ok(call(page.driver, "list_prompts", {}), "list_prompts")))
    print("ok: 40-character standard prompt saved")
    page.check_screen("settings-prompts")


def calendars(page):
    open_section(page, "Calendars")
    page.wait_text("No calendars yet.")
    set_value(page, "#cal-name", "Work")
    set_value(page, "#cal-url", "ftp://example.invalid/feed.ics")
    page.click("Add subscription")
    page.wait_text("url must start with https://")
    page.check_screen("settings-calendars-refused")


def storage(page):
    open_section(page, "Storage")
    page.wait_text("0 recordings")
    expect("nothing to clear", page.js(
        "return [...document.querySelectorAll('button')].find(b => b.textContent.startsWith('Clear 0')).disabled;"), True)
    page.check_screen("settings-storage")


def profile(page):
    open_section(page, "Profile")
    set_value(page, "input[aria-label=\"Your name\"]", "Grace Hopper")
    page.click("Save")
    wait_for("the name kept", lambda: ok(call(page.driver, "read_settings", {}), "read_settings").get(
        "user_display_name") == "Grace Hopper")
    page.wait_text("Saved")
    print("ok: name saved")
    page.check_screen("settings-profile")


def not_yet(page):
    # Mobile Sync says so until the back end serves the sync commands; About is always there.
    open_section(page, "Mobile Sync")
    served = page.js("return (window.__TAVIK_COMMANDS__ || []).includes('sync_status');")
    page.wait_text("Pair a device" if served else "Mobile Sync is not available yet")
    open_section(page, "About")
    page.wait_text("Check for new version now")


def nerd_mode(page, in_nerd_mode):
    open_section(page, "Display")
    page.js("document.querySelector('[role=switch][aria-label=\"Nerd Mode\"]').click();")
    page.wait_text("Nerd Mode")
    wait_for("the nerd sections", lambda: page.has_text("Voiceprints"))
    open_section(page, "Voiceprints")
    page.wait_text("No voiceprints yet.")
    page.check_screen("settings-voiceprints-nerd")
    open_section(page, "Providers")
    page.wait_text("Local transcription")
    page.check_screen("settings-providers-nerd")
    in_nerd_mode()
    open_section(page, "Recordings")
    page.wait_text("Detailed logs")
    page.check_screen("settings-recordings-nerd")
    open_section(page, "Display")
    page.js("document.querySelector('[role=switch][aria-label=\"Nerd Mode\"]').click();")
    wait_for("nerd sections hidden", lambda: not page.has_text("Voiceprints"))
    expect("nerd mode kept off", machine(page).get("nerd_mode"), False)


def configure(page, provider, base, key=None):
    page.js("document.querySelector(`[aria-label=\"Configure ${arguments[0]}\"]`).click();", provider)
    wait_for(f"{provider} step 1", lambda: page.has_text(f"{provider} — step 1 of 2"))
    if key is not None:
        set_value(page, f"#provider-key-{provider}", key)
    set_value(page, f"#provider-url-{provider}", base)
    page.js("""[...document.querySelectorAll('.editor-card button')].find(b => /list models/.test(b.textContent)).click();""")
    wait_for(f"{provider} step 2", lambda: page.has_text(f"{provider} — step 2 of 2")
             or page.js("return document.querySelector('.editor-card .meta--danger')?.textContent || '';"))
    refused = page.js("return document.querySelector('.editor-card .meta--danger')?.textContent || '';")
    if refused:
        raise Failure(f"{provider}: listing models failed: {refused}")
    page.check_screen(f"settings-provider-{provider}-model")
    page.js("""[...document.querySelectorAll('.editor-card button')].find(b => b.textContent === 'Save').click();""")
    wait_for(f"{provider} saved", lambda: not page.has_text(f"{provider} — step 2 of 2"))


def providers(page, local_peer, keyed_peer):
    open_section(page, "Providers")
    page.wait_text("Local transcription")
    configure(page, "lm_studio", f"http://127.0.0.1:{local_peer.server_port}/v1")
    rows = ok(call(page.driver, "list_providers", {}), "list_providers")
    expect("the local server kept", [(r["model"], r["base_url"]) for r in rows if r["name"] == "lm_studio"],
           [("local-model", f"http://127.0.0.1:{local_peer.server_port}/v1")])
    # Saved as the first provider it is current at once; otherwise its Enable makes it so.
    page.js("""const row = [...document.querySelectorAll('.list-row')].find(r => r.textContent.includes('lm_studio'));
               [...row.querySelectorAll('button')].find(b => b.textContent === 'Enable')?.click();""")
    wait_for("the local server is current", lambda: machine(page).get("ai_provider") == "lm_studio")
    print("ok: the local server is the current provider")
    configure(page, "openai", f"http://127.0.0.1:{keyed_peer.server_port}/v1", key=API_KEY)
    rows = ok(call(page.driver, "list_providers", {}), "list_providers")
    expect("the keyed card saved", [r["has_key"] for r in rows if r["name"] == "openai"], [True])
    expect("the key is nowhere in the page", page.js("return document.documentElement.outerHTML.includes(arguments[0]);",
                                                     API_KEY), False)
    page.check_screen("settings-providers-saved")


def run(binary):
    local_peer, keyed_peer = start_peer(False), start_peer(True)
    try:
        return run_app(binary, local_peer, keyed_peer)
    finally:
        local_peer.shutdown()
        keyed_peer.shutdown()


def run_app(binary, local_peer, keyed_peer):
    with TavikRun(binary) as tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        page.click("Settings")
        wait_for("Settings opens on Recordings", lambda: section(page) == "Recordings")
        page.check_screen("settings")
        keyboard_reaches_sections(page)
        display(page)
        shortcut(page)
        tags(page)
        prompts(page)
        calendars(page)
        storage(page)
        profile(page)
        not_yet(page)
        nerd_mode(page, lambda: providers(page, local_peer, keyed_peer))
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

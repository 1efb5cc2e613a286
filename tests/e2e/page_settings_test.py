#!/usr/bin/env python3
"""End-to-end test of the Settings page in the real application (tavik under
Xvfb through WebKitWebDriver, on a temporary profile), as a new user meets it
after the first run:

a generated library of five meetings is written into the profile, two of them
with chunk audio and their meeting.opus -> restart ->
Settings opens on Recordings -> the sections are reached by keyboard alone ->
Dark and A+ take effect and are kept in the machine settings -> Ctrl+Alt+P is
captured as the record shortcut -> a tag is created, then deleted -> a tag two
meetings carry is deleted: the dialog names the two sessions, the back end
asks for the detach, and the tag leaves the tags list and both meetings'
chips -> the standard prompt is saved at 40 characters and refused at 39 -> a
feed address the back end refuses shows its reason, a loopback ICS feed is
subscribed and refreshed and the rail shows Calendar -> the storage figures,
and the audio clear, which runs only once DELETE is typed: the freed space is
shown, the two meetings' WAV files are gone from the disk, their meeting.opus
and transcripts stay -> the user's name is saved -> Mobile Sync without its back end
says so and About shows the build -> Nerd Mode on shows its sections: the
speech model is downloaded from a loopback model host and enabled (the
no-model banner ends), the local and the keyed AI providers are saved, a
webhook destination is added and edited keeping its token,
a passphrase is added, the vault is locked and the unlock screen opens it
again; off hides them again.

Steps whose fixture is not there yet are listed in PENDING and skipped with the
reason (TAVIK_E2E_ALL=1 runs them). Every state is checked for text that does
not fit, and a PNG of every state is saved when TAVIK_E2E_SHOTS names a folder.

Usage: page_settings_test.py <path of tavik> <path of tavik_generate_library>
"""

import json
import os
import subprocess
import sys
import threading
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from ics_feed import IcsFeed  # noqa: E402
from model_server import serve_generated_whisper  # noqa: E402
from page_sizes import format_bytes  # noqa: E402
from page_startup_test import PASSPHRASE, Page, first_run  # noqa: E402
from pending_steps import pending_steps  # noqa: E402
from tavik_webdriver import (KEY_ENTER, KEY_TAB, Failure, TavikRun, call, expect, free_port, run_with_deadline,  # noqa: E402
                             wait_for)

DEADLINE_S = 420
DOWNLOADED_MODEL = "ggml-tiny.en.bin"
FEED_EVENT = "Design review"
# The webhook's secret rides in its path, as catch-hook addresses do: only the editor shows it.
HOOK_SECRET = "h00k-s3cret-9d2f"
HOOK_URL = f"http://127.0.0.1:9/hooks/team/{HOOK_SECRET}"
HOOK_TOKEN = "tok-e2e-41c7b2aa90"
PENDING = {}
step = pending_steps(PENDING)
# Five generated meetings: the generator tags two of them, and only two, with its second tag.
LIBRARY_SESSIONS = 5
# The length of the generated meetings' single chunk, which their audio fills.
WAV_SECONDS = 60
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
    expect("the tag is stored", "Weekly stand-up" in tag_names(page), True)
    page.check_screen("settings-tags")
    page.click("Delete tag")
    modal_button(page, "Delete tag")
    wait_for("the tag is gone", lambda: "Weekly stand-up" not in tag_names(page))
    print("ok: tag deleted")


def tag_names(page):
    return [t["name"] for t in ok(call(page.driver, "list_tags", {}), "list_tags")]


def modal_button(page, label):
    wait_for(f"the dialog's {label}", lambda: page.js(
        """const b = [...document.querySelectorAll('.modal button')].find(b => b.textContent.trim() === arguments[0]);
           if (!b || b.disabled) return false;
           b.click();
           return true;""", label))


def sessions_with_tag(page, tag_id):
    return sorted(row["session_id"] for row in ok(call(page.driver, "list_sessions", {}), "list_sessions")
                  if tag_id in (row.get("tag_ids") or []))


def open_library_row(page, session_id):
    page.js("document.querySelector('[data-nav=\"library\"]').click();")
    wait_for("the library rows", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`);", session_id))
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session_id)
    page.wait_session_page(session_id)


def tag_shown(page, session_id, name):
    """Where the user sees a meeting's tags: its row's dots (named in their tooltips), its page's chips,
    and the library's tag filter."""
    return page.js("""
        const [id, name] = arguments;
        const row = document.querySelector(`.session-row[data-session="${id}"] .session-row__tags`);
        const chips = [...document.querySelectorAll('.session-tags .tag-chip:not(.tag-chip--ghost)')]
          .map(c => c.textContent.trim());
        const filters = [...document.querySelectorAll('button.tag-chip--button[aria-pressed]')]
          .filter(c => !c.closest('.session-page')).map(c => c.textContent.trim());
        return {row: !!row && row.title.split(', ').includes(name), chip: chips.some(c => c.startsWith(name)),
                filter: filters.includes(name)};""", session_id, name)


@step("a tag used by two sessions is detached from both and deleted")
def delete_used_tag(page):
    used = [t for t in ok(call(page.driver, "list_tags", {}), "list_tags") if t.get("use_count") == 2]
    if not used:
        raise Failure("no tag of the generated library is used by two sessions")
    tag = used[0]
    carrying = sessions_with_tag(page, tag["id"])
    expect(f"two sessions carry {tag['name']}", len(carrying), 2)
    for session_id in carrying:
        open_library_row(page, session_id)
        wait_for(f"{tag['name']} shown on {session_id}", lambda: tag_shown(page, session_id, tag["name"])
                 == {"row": True, "chip": True, "filter": True})
    page.check_screen("library-tagged")

    page.click("Settings")
    wait_for("Settings again", lambda: section(page) is not None)
    open_section(page, "Tags")
    page.js("""[...document.querySelectorAll('.tags-column .option-row')]
               .find(r => r.querySelector('.option-row__name')?.textContent === arguments[0]).click();""", tag["name"])
    wait_for("the tag's form", lambda: page.js("return document.getElementById('tag-name').value;") == tag["name"])
    page.wait_text("2 sessions · no prompt")
    page.click("Delete tag")
    page.wait_text("This removes the tag from your library. It can't be undone. "
                   "2 sessions reference this tag and will need to be detached first.")
    page.check_screen("settings-tag-delete-used")
    modal_button(page, "Delete tag")
    # The back end refuses while sessions carry the tag; the page offers to detach it.
    page.wait_text("Detach and delete?")
    page.wait_text("2 sessions still reference this tag. Detach the tag from those sessions and delete it anyway?")
    page.check_screen("settings-tag-detach")
    modal_button(page, "Detach & delete")
    wait_for("the dialog closes", lambda: not page.js("return !!document.querySelector('.modal');"))
    wait_for("the tag leaves the list", lambda: not page.js(
        "return [...document.querySelectorAll('.tags-column .option-row__name')]"
        ".some(n => n.textContent === arguments[0]);", tag["name"]))
    expect("the tag is no longer stored", tag["id"] in [t["id"] for t in ok(call(page.driver, "list_tags", {}),
                                                                            "list_tags")], False)
    expect("no session carries it", sessions_with_tag(page, tag["id"]), [])
    for session_id in carrying:
        open_library_row(page, session_id)
        wait_for(f"{tag['name']} gone from {session_id}", lambda: tag_shown(page, session_id, tag["name"])
                 == {"row": False, "chip": False, "filter": False})
    page.check_screen("library-untagged")
    print(f"ok: {tag['name']} detached from {len(carrying)} sessions and deleted")
    page.click("Settings")
    wait_for("Settings again", lambda: section(page) is not None)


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
    # The page takes the prompt as saved once it has read the list back: until then its Save
    # stays enabled and leaving the section asks whether to drop the edits.
    wait_for("the page shows the prompt saved", lambda: page.js("""
        const save = [...document.querySelectorAll('.settings__content button')].find(b => b.textContent.trim() === 'Save');
        return !!save && save.disabled;"""))
    print("ok: 40-character standard prompt saved")
    page.check_screen("settings-prompts")


def calendars(page, feed):
    open_section(page, "Calendars")
    page.wait_text("No calendars yet.")
    set_value(page, "#cal-name", "Work")
    set_value(page, "#cal-url", "ftp://example.invalid/feed.ics")
    page.click("Add subscription")
    page.wait_text("url must start with https://")
    page.check_screen("settings-calendars-refused")
    unreachable_feed(page)
    subscribe_and_refresh(page, feed)


@step("a calendar whose feed cannot be fetched says so where it was added")
def unreachable_feed(page):
    set_value(page, "#cal-name", "Old")
    set_value(page, "#cal-url", f"http://127.0.0.1:{free_port()}/old.ics")
    page.click("Add subscription")
    page.wait_text("\u201cOld\u201d was added, but Tavik could not fetch its events: its server did not answer (")
    page.wait_text("Check the address, then choose \u21bb Refresh now.")
    page.check_screen("settings-calendars-unreachable")
    # Gone again, so the feed that follows is the only one refreshed.
    for subscription in ok(call(page.driver, "list_calendar_subscriptions", {}), "subscriptions"):
        if subscription.get("name") == "Old":
            ok(call(page.driver, "delete_calendar_subscription", {"id": subscription["id"]}), "delete")


@step("a loopback ICS feed is subscribed and refreshed, and the rail shows Calendar")
def subscribe_and_refresh(page, feed):
    set_value(page, "#cal-name", "Work")
    set_value(page, "#cal-url", feed.url)
    page.click("Add subscription")
    # The row shows the address redacted; the saved address never reaches the page.
    page.wait_text(f"http://127.0.0.1:{feed.url.split(':')[2].split('/')[0]}/…")
    expect("the feed address is nowhere in the page", page.js(
        "return document.documentElement.outerHTML.includes('calendar.ics');"), False)
    page.click("↻ Refresh now")
    page.wait_text("Loaded 1 event from 1 calendar.")
    if feed.fetches == 0:
        raise Failure("the feed was never fetched")
    wait_for("the rail shows Calendar", lambda: page.js("return !!document.querySelector('[data-nav=\"calendar\"]');"))
    print(f"ok: feed subscribed and refreshed ({feed.fetches} fetches)")
    page.check_screen("settings-calendars-subscribed")


def clear_button_disabled(page):
    return page.js("""const b = [...document.querySelectorAll('.settings__content button')]
                      .find(b => b.textContent.startsWith('Clear '));
                      return b ? b.disabled : null;""")


def wav_files(folder):
    chunks = os.path.join(folder, "chunks")
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(chunks) for f in files
                  if f.endswith(".wav"))


@step("the audio of the transcribed sessions is cleared once DELETE is typed")
def storage(page, with_audio):
    open_section(page, "Storage")
    # The sizes as the files are now: the vault has sealed them since they were written.
    freed = sum(os.path.getsize(os.path.join(folder, f)) for folder in with_audio for f in wav_files(folder))
    opus = sum(os.path.getsize(os.path.join(folder, "meeting.opus")) for folder in with_audio)
    page.wait_text(f"{LIBRARY_SESSIONS} recordings · {format_bytes(freed)} of WAVs · {format_bytes(opus)} of Opus · "
                   f"2 eligible to clear ({format_bytes(freed)})")
    page.check_screen("settings-storage")
    page.click("Clear 2 recordings…")
    page.wait_text("Clear 2 recordings?")
    page.wait_text(f"This permanently deletes the raw WAV audio for 2 sessions and frees about {format_bytes(freed)}. "
                   "Playback (meeting.opus), transcripts and summaries are kept.")
    confirm_disabled = ("return [...document.querySelectorAll('.modal button')]"
                        ".find(b => b.textContent === 'Delete the audio').disabled;")
    # The typed word has the focus; the button waits for the whole word, typed exactly.
    page.driver.press("DELET")
    expect("the confirm waits for the whole word", page.js(confirm_disabled), True)
    page.check_screen("settings-storage-confirm")
    page.driver.press("E")
    wait_for("the confirm takes DELETE", lambda: page.js(confirm_disabled) is False)
    modal_button(page, "Delete the audio")
    page.wait_text(f"Cleared audio from 2 sessions — freed {format_bytes(freed)}. "
                   "Transcripts, summaries and notes were kept.", timeout_s=60)
    page.wait_text(f"{LIBRARY_SESSIONS} recordings · 0 B of WAVs · {format_bytes(opus)} of Opus · "
                   "0 eligible to clear (0 B)")
    expect("nothing left to clear", clear_button_disabled(page), True)
    for folder in with_audio:
        expect(f"{os.path.basename(folder)}: its WAV files are gone", wav_files(folder), [])
        for name in ("meeting.opus", "transcript.json", "manifest.json"):
            expect(f"{os.path.basename(folder)}: {name} is kept", os.path.isfile(os.path.join(folder, name)), True)
    page.check_screen("settings-storage-cleared")
    # The meetings keep their length and transcript: the library lists them as before.
    cleared = {os.path.basename(folder) for folder in with_audio}
    rows = [row for row in ok(call(page.driver, "list_sessions", {}), "list_sessions") if row["session_id"] in cleared]
    expect("the cleared meetings keep their length and transcript",
           sorted((row["duration_seconds"], row["has_transcript"]) for row in rows), [(WAV_SECONDS, True)] * 2)
    for session_id in sorted(cleared):
        open_library_row(page, session_id)
        wait_for(f"{session_id} still lasts 1:00", lambda: page.js(
            "return document.querySelector(`.session-row[data-session=\"${arguments[0]}\"] .session-row__meta`)"
            ".textContent.endsWith(' · 1:00');", session_id))
    print(f"ok: {format_bytes(freed)} of WAVs cleared from 2 sessions")
    page.click("Settings")
    wait_for("Settings again", lambda: section(page) is not None)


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


def model_row_state(page):
    return page.js("""
        const row = document.querySelector(`[data-model="${arguments[0]}"]`);
        if (!row) return null;
        if (row.querySelector('.asr-model__active')) return 'enabled';
        const buttons = [...row.querySelectorAll('button')].map(b => b.textContent);
        return buttons.includes('Enable') ? 'installed' : buttons.includes('Retry download') ? 'failed' : 'other';
        """, DOWNLOADED_MODEL)


@step("the speech model is downloaded from the model host and enabled, and the no-model banner ends")
def speech_model(page, host):
    open_section(page, "Providers")
    page.wait_text("No transcription model installed.")
    wait_for("the model's row", lambda: model_row_state(page))
    page.js("""const row = document.querySelector(`[data-model="${arguments[0]}"]`);
               [...row.querySelectorAll('button')].find(b => b.textContent === 'Download').click();""",
            DOWNLOADED_MODEL)
    state = wait_for("the model installed", lambda: model_row_state(page) in ("installed", "enabled", "failed")
                     and model_row_state(page), timeout_s=120, interval_s=0.5)
    if state == "failed":
        raise Failure("the download failed: " + page.js("return document.querySelector('.asr-models').innerText;"))
    if not any(DOWNLOADED_MODEL in path for path in host.requests):
        raise Failure(f"the model host was not asked for {DOWNLOADED_MODEL}: {host.requests}")
    if state == "installed":
        page.js("""const row = document.querySelector(`[data-model="${arguments[0]}"]`);
                   [...row.querySelectorAll('button')].find(b => b.textContent === 'Enable').click();""",
                DOWNLOADED_MODEL)
    wait_for("the model enabled", lambda: model_row_state(page) == "enabled", timeout_s=30)
    wait_for("the no-model banner ends", lambda: not page.has_text("No transcription model installed."))
    print(f"ok: {DOWNLOADED_MODEL} downloaded and enabled")
    page.check_screen("settings-speech-model-enabled")


def integrations_listed(page):
    return ok(call(page.driver, "list_integrations", {}), "list_integrations")


def editor_button(page, label):
    page.js("""[...document.querySelectorAll('.destination-editor button')]
               .find(b => b.textContent === arguments[0]).click();""", label)


@step("a webhook destination is added, and edited keeping its token")
def webhook(page):
    open_section(page, "Integrations")
    page.wait_text("No destinations yet.")
    page.click("+ Add destination")
    page.wait_text("New destination")
    set_value(page, 'input[placeholder="e.g. Zapier — meeting notes"]', "Team hook")
    set_value(page, ".destination-editor input[type=url]", HOOK_URL)
    page.click("bearer token", tag="input")
    wait_for("the token field", lambda: page.js("return !!document.querySelector('input[aria-label=\"Bearer token\"]');"))
    set_value(page, 'input[aria-label="Bearer token"]', HOOK_TOKEN)
    page.check_screen("settings-integrations-editor")
    editor_button(page, "Save")
    page.wait_text("webhook · http://127.0.0.1:9/hooks/… · auth: bearer · sends: summary")
    expect("the destination is kept", [(d["name"], d["auth_kind"], d["webhook_url"]) for d in integrations_listed(page)],
           [("Team hook", "bearer", HOOK_URL)])
    html = page.js("return document.documentElement.outerHTML;")
    for secret in (HOOK_TOKEN, HOOK_SECRET):
        if secret in html:
            raise Failure(f"{secret} is in the page after the save")
    page.check_screen("settings-integrations-listed")
    page.click("Edit")
    page.wait_text("Currently using a bearer token — leave this to keep it, or pick another option to replace it.")
    expect("the editor shows the whole address", page.js(
        "return document.querySelector('.destination-editor input[type=url]').value;"), HOOK_URL)
    set_value(page, 'input[placeholder="e.g. Zapier — meeting notes"]', "Team hook (notes)")
    editor_button(page, "Save")
    page.wait_text("Team hook (notes)")
    wait_for("the edit kept the token", lambda: [(d["name"], d["auth_kind"]) for d in integrations_listed(page)]
             == [("Team hook (notes)", "bearer")])
    print("ok: webhook destination added and edited with its token kept")


def in_nerd_mode(page, model_host, local_peer, keyed_peer):
    speech_model(page, model_host)
    providers(page, local_peer, keyed_peer)
    webhook(page)
    # Renaming a voice is covered where one is enrolled: page_ai_test.py's three-voice meeting.
    lock_and_unlock(page)


@step("a passphrase is added, the vault is locked and the unlock screen opens it")
def lock_and_unlock(page):
    open_section(page, "Profile")
    page.click("Add a passphrase…")
    page.type_into("New passphrase", PASSPHRASE)
    page.type_into("Confirm passphrase", PASSPHRASE)
    page.click("Add passphrase")
    page.wait_text("✓ Passphrase added — Tavik will ask for it on next launch.", timeout_s=60)
    page.click("Lock vault now")
    page.wait_phase("unlock")
    page.wait_text("Enter your vault passphrase.")
    page.check_screen("settings-locked")
    page.js("document.getElementById('unlock-passphrase').focus();")
    page.driver.press(PASSPHRASE, KEY_ENTER)
    page.wait_phase("main")
    # The vault is open again: what it keeps is listed.
    page.click("Settings")
    wait_for("Settings again", lambda: section(page) is not None)
    open_section(page, "Integrations")
    page.wait_text("Team hook (notes)")
    print("ok: locked and unlocked")


# The names the provider cards show, as the provider choice shows them.
PROVIDER_NAMES = {"lm_studio": "LM Studio", "openai": "OpenAI"}


def configure(page, provider, base, key=None):
    name = PROVIDER_NAMES[provider]
    page.js("document.querySelector(`[aria-label=\"Configure ${arguments[0]}\"]`).click();", name)
    wait_for(f"{provider} step 1", lambda: page.has_text(f"{name} — step 1 of 2"))
    if key is not None:
        set_value(page, f"#provider-key-{provider}", key)
    set_value(page, f"#provider-url-{provider}", base)
    page.js("""[...document.querySelectorAll('.editor-card button')].find(b => /list models/.test(b.textContent)).click();""")
    wait_for(f"{provider} step 2", lambda: page.has_text(f"{name} — step 2 of 2")
             or page.js("return document.querySelector('.editor-card .meta--danger')?.textContent || '';"))
    refused = page.js("return document.querySelector('.editor-card .meta--danger')?.textContent || '';")
    if refused:
        raise Failure(f"{provider}: listing models failed: {refused}")
    page.check_screen(f"settings-provider-{provider}-model")
    page.js("""[...document.querySelectorAll('.editor-card button')].find(b => b.textContent === 'Save').click();""")
    wait_for(f"{provider} saved", lambda: not page.has_text(f"{name} — step 2 of 2"))


def providers(page, local_peer, keyed_peer):
    open_section(page, "Providers")
    page.wait_text("Local transcription")
    configure(page, "lm_studio", f"http://127.0.0.1:{local_peer.server_port}/v1")
    rows = ok(call(page.driver, "list_providers", {}), "list_providers")
    expect("the local server kept", [(r["model"], r["base_url"]) for r in rows if r["name"] == "lm_studio"],
           [("local-model", f"http://127.0.0.1:{local_peer.server_port}/v1")])
    # Saved as the first provider it is current at once; otherwise its Enable makes it so.
    page.js("""const row = [...document.querySelectorAll('.list-row')].find(r => r.textContent.includes('LM Studio'));
               [...row.querySelectorAll('button')].find(b => b.textContent === 'Enable')?.click();""")
    wait_for("the local server is current", lambda: machine(page).get("ai_provider") == "lm_studio")
    print("ok: the local server is the current provider")
    configure(page, "openai", f"http://127.0.0.1:{keyed_peer.server_port}/v1", key=API_KEY)
    rows = ok(call(page.driver, "list_providers", {}), "list_providers")
    expect("the keyed card saved", [r["has_key"] for r in rows if r["name"] == "openai"], [True])
    expect("the key is nowhere in the page", page.js("return document.documentElement.outerHTML.includes(arguments[0]);",
                                                     API_KEY), False)
    page.check_screen("settings-providers-saved")


def write_wav(path, seconds):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(16000)
        out.writeframes(bytes(2 * 16000 * seconds))


def put_library(tavik, generator):
    """Writes the generated meetings into the profile; the two oldest get chunk audio and a meeting.opus
    that can stand in for it. Returns their folders."""
    profile = tavik.env["TAVIK_PROFILE_DIR"]
    subprocess.run([generator, profile, str(LIBRARY_SESSIONS)], check=True, timeout=60)
    folders = sorted(os.path.join(profile, "sessions", name) for name in os.listdir(os.path.join(profile, "sessions")))
    tone = os.path.join(tavik.work, "tone.wav")
    opus = os.path.join(tavik.work, "meeting.opus")
    subprocess.run(["sox", "-R", "-n", "-r", "48000", "-c", "1", "-b", "16", tone, "synth", str(WAV_SECONDS),
                    "sine", "440", "vol", "0.2"], check=True, timeout=60)
    subprocess.run(["opusenc", "--quiet", "--bitrate", "16", tone, opus], check=True, timeout=60)
    with_audio = folders[:2]
    for folder in with_audio:
        # The manifest's single chunk names these two files.
        for track in ("mic", "system"):
            write_wav(os.path.join(folder, "chunks", "0001", f"{track}.wav"), WAV_SECONDS)
        with open(opus, "rb") as src, open(os.path.join(folder, "meeting.opus"), "wb") as dst:
            dst.write(src.read())
    return with_audio


def run(binary, generator):
    local_peer, keyed_peer = start_peer(False), start_peer(True)
    feed = IcsFeed().start()
    feed.add_event(FEED_EVENT, starts_in_s=3600, minutes=30, attendees=["Alice"])
    model_host = None
    try:
        tavik = TavikRun(binary)
        model_host = serve_generated_whisper(tavik, DOWNLOADED_MODEL)
        return run_app(tavik, generator, model_host, feed, local_peer, keyed_peer)
    finally:
        local_peer.shutdown()
        keyed_peer.shutdown()
        feed.stop()
        if model_host is not None:
            model_host.stop()


def run_app(tavik, generator, model_host, feed, local_peer, keyed_peer):
    with tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        tavik.quit_app()
        with_audio = put_library(tavik, generator)
        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        page.wait_phase("main")
        page.click("Settings")
        wait_for("Settings opens on Recordings", lambda: section(page) == "Recordings")
        page.check_screen("settings")
        keyboard_reaches_sections(page)
        display(page)
        shortcut(page)
        tags(page)
        delete_used_tag(page)
        prompts(page)
        calendars(page, feed)
        storage(page, with_audio)
        profile(page)
        not_yet(page)
        nerd_mode(page, lambda: in_nerd_mode(page, model_host, local_peer, keyed_peer))
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)

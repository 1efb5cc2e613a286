#!/usr/bin/env python3
"""End-to-end test of a new user's path through the AI views of the page in the real
application (tavik under Xvfb through WebKitWebDriver, on a temporary profile holding a
generated library of meetings, with a loopback chat provider that streams its answers):

the speaker and embedding models are fetched by scripts/download-voiceprints.sh and
scripts/download-embeddings.sh from a loopback host -> first run -> the generated library is written into the profile -> restart -> Search finds a
transcript word and its snippet opens the transcript -> a question without a provider opens
the AI-required dialog, and so does the Analyzer -> a loopback provider is set up -> the chat
tab of a meeting streams an answer -> the Analyzer runs a prompt and saves it under a new name
-> a question across the library streams an answer, its toast leads back to it mid-stream and
a cited source opens the transcript -> a tag picked on the start form shows in the live
notebook -> a meeting of three voices (the user on the microphone, two remote voices with a
steady tone each, which the generated voice models tell apart) is recorded; its finalize stops
for new speakers and the toast's "Label speakers" opens the dialog; diarizing the remote voices
again, two asked for, gives two speakers; one is labelled with a voiceprint after its clip plays
-> Settings' Voiceprints lists that voice and renames it: the list shows the new name, the meeting
keeps the old one -> generating a summary holds chapter extraction back, and extracting chapters holds
the summary back ("Another AI task is still running") -> restarted with a generated language model
installed as the built-in model, the built-in model ("local", its real worker program) is chosen,
summarises another meeting and, through the chapters panel, finds its chapters.

Every state is checked for text that does not fit, and a PNG of every state is saved in the
test's temporary folder (or in TAVIK_E2E_SHOTS when set).

Usage: page_ai_test.py <path of tavik> <path of tavik_generate_library> <path of tavik-model-fetch>
                      <path of tavik_generate_llm_model>
"""

import json
import os
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from meeting_audio import play_meeting, wait_played
from meeting_test import finalize_stage, finish_recording, start_recording
from page_record_test import select_microphone
from page_settings_test import open_section, section, set_value
from page_startup_test import Page, drop_queued_downloads, first_run
from pending_steps import pending_steps
from speaker_audio import make_two_remote_meeting
from tavik_pulse import PulseDaemon
from tavik_webdriver import KEY_ESCAPE, Failure, TavikRun, call, expect, run_with_deadline, wait_for

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from model_server import fetch_model_folders  # noqa: E402

DEADLINE_S = 300
SESSIONS = 12
CHAT_ANSWER = ["The pilot ", "is on ", "track for May."]
# An analysis answers in the summary engine's structured form.
ANALYSIS = [json.dumps({"exec_summary": "The pilot scope is closed.", "action_items": [], "sections": [
    {"heading": "Goals", "bullets": True, "content": ["Close the pilot scope", "Agree a ship date"]}]})]
SAVED_PROMPT = "Pilot check"
# Words only the Analyzer's directive, or the library question, carries, so the peer knows
# which answer to give.
ANALYSIS_MARK = "zq-pilot-scope"
QUESTION_MARK = "zq-roadmap"
QUESTION = f"what was said about the roadmap {QUESTION_MARK}?"
# The summary engine's and the chapter cutter's structured answers; the peer holds them back a few
# seconds so the other AI action can be seen held back meanwhile.
SUMMARY = json.dumps({"tldr": "The pilot ships in May.", "action_items": [], "decisions": ["Ship the pilot"],
                      "open_questions": [], "key_topics": ["Pilot"]})
CHAPTERS = json.dumps({"chapters": [{"title": "Opening", "start_hms": "00:00:00", "summary": "The weekly round."}]})
SLOW_S = 4
QA_ANSWER = ["The roadmap ", "was discussed ", "in the weekly ", "syncs, ", "with the launch ", "schedule."]

VOICES_TITLE = "Remote office sync"
VOICE_NAME = "Remote Ana"
RENAMED_VOICE = "Ana Ferreira"
PENDING = {}
step = pending_steps(PENDING)


class ChatPeer:
    """An OpenAI-style chat server on loopback: it streams `CHAT_ANSWER`, or `ANALYSIS` for the
    Analyzer's directive, in fragments with a pause between them, and records what it was asked."""

    def __init__(self):
        self.requests = []
        peer = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.reply(200, {"object": "list", "data": [{"id": "peer-model", "object": "model"}]})

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))) or b"{}")
                peer.requests.append(body)
                text = json.dumps(body)
                slow = (None if ANALYSIS_MARK in text or QUESTION_MARK in text else
                        CHAPTERS if "chapter" in text.lower() else SUMMARY if "summary engine" in text else None)
                if slow is not None:
                    time.sleep(SLOW_S)
                    self.reply(200, {"id": "c1", "object": "chat.completion", "model": "peer-model", "choices": [
                        {"index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": slow}}]})
                    return
                pieces = ANALYSIS if ANALYSIS_MARK in text else QA_ANSWER if QUESTION_MARK in text else CHAT_ANSWER
                pause = 0.8 if pieces is QA_ANSWER else 0.4
                if not body.get("stream"):
                    self.reply(200, {"id": "c1", "object": "chat.completion", "model": "peer-model", "choices": [
                        {"index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": "".join(pieces)}}]})
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                for piece in pieces:
                    chunk = {"id": "c1", "object": "chat.completion.chunk", "model": "peer-model",
                             "choices": [{"index": 0, "delta": {"content": piece}, "finish_reason": None}]}
                    self.wfile.write(f"data: {json.dumps(chunk)}\n\n".encode())
                    self.wfile.flush()
                    time.sleep(pause)
                self.wfile.write(b"data: [DONE]\n\n")
                self.wfile.flush()

            def reply(self, status, payload):
                data = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/v1"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def ok(answer, what):
    if "ok" not in answer:
        raise Failure(f"{what}: {answer}")
    return answer["ok"]


def go(page, nav):
    page.js("document.querySelector(`[data-nav=\"${arguments[0]}\"]`).click();", nav)


def set_input(page, css, text):
    page.js("""
        const [css, text] = arguments;
        const el = document.querySelector(css);
        el.focus();
        const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
        el.dispatchEvent(new Event('input', {bubbles: true}));""", css, text)


SEARCH_BOX = 'input[aria-label="Search"]'


@step("Search finds a transcript word")
def search_word(page):
    go(page, "search")
    wait_for("the search box has the focus", lambda: page.focused() == "input:text Search")
    set_input(page, SEARCH_BOX, "roadmap")
    wait_for("hits for the word", lambda: page.js("return document.querySelectorAll('.search-hit').length;") > 0,
             timeout_s=30)
    wait_for("the word is highlighted", lambda: page.js(
        "return [...document.querySelectorAll('.search-hit mark')].some(m => m.textContent.toLowerCase() === 'roadmap');"))
    page.check_screen("search-hits")
    # The snippets are cut from transcript.md: they read as the meeting's words, without its Markdown.
    shown = page.js("return [...document.querySelectorAll('.search-hit__snippet')].map(s => s.textContent);")
    marked = [text for text in shown if any(mark in text for mark in ("**", "## ", "_Provider"))]
    if not shown or marked:
        raise Failure(f"transcript snippets show Markdown: {marked or shown}")
    opened = page.js("""
        const snippet = [...document.querySelectorAll('.search-hit__snippet')]
          .find(s => s.title === 'Open transcript');
        if (!snippet) return false;
        snippet.click();
        return true;""")
    expect("a transcript snippet is offered", opened, True)
    wait_for("the transcript mentions the word", lambda: page.js(
        "return [...document.querySelectorAll('.transcript-tab .turn')]"
        ".some(t => t.textContent.toLowerCase().includes('roadmap'));"), timeout_s=30)
    page.check_screen("search-opened-transcript")


@step("without a provider a question opens the AI-required dialog")
def question_without_provider(page):
    go(page, "search")
    page.wait_text("Every word has to match")
    set_input(page, SEARCH_BOX, "what is on the roadmap?")
    page.click("Ask")
    page.wait_text("Q&A needs an AI provider")
    wait_for("the dialog offers the built-in model", lambda: page.js(
        "return [...document.querySelectorAll('.modal__actions button')].some(b => b.textContent.includes('download)'));"))
    page.check_screen("ai-required-qa")
    page.click("Close")
    wait_for("the dialog closes", lambda: not page.has_text("Q&A needs an AI provider"))


@step("without a provider the Analyzer opens the AI-required dialog")
def analyzer_without_provider(page):
    ok(call(page.driver, "update_machine_settings", {"patch": {"nerd_mode": True}}), "nerd mode on")
    wait_for("the Analyzer in the rail", lambda: page.js("return !!document.querySelector('[data-nav=\"analyzer\"]');"))
    go(page, "analyzer")
    page.wait_text("Run Analysis")
    page.check_screen("analyzer")
    page.click("Run Analysis")
    page.wait_text("Analysis needs an AI provider")
    page.check_screen("ai-required-analysis")
    page.click("Close")


def use_peer(page, peer):
    ok(call(page.driver, "set_provider", {"provider": "ollama", "config": {
        "api_key": None, "model": "peer-model", "base_url": peer.base_url, "context_tokens": 8192}}), "set_provider")
    ok(call(page.driver, "set_ai_provider", {"provider": "ollama"}), "set_ai_provider")
    wait_for("the provider is configured", lambda: (ok(call(page.driver, "builtin_model_status", {}), "status")
                                                    .get("provider") or {}).get("state") == "Configured",
             timeout_s=30)
    print(f"ok: the loopback provider at {peer.base_url} is in use")


@step("the chat tab streams an answer")
def chat_streams(page, peer, session):
    go(page, "library")
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session)
    wait_for("the session page", lambda: page.shown_session() == session)
    page.js("[...document.querySelectorAll('.detail-tabs__tab')].find(t => t.textContent === 'chat').click();")
    wait_for("the chat field", lambda: page.js(
        "return !!document.querySelector('input[aria-label=\"Ask about this meeting\"]');"))
    set_input(page, 'input[aria-label="Ask about this meeting"]', "How is the pilot going?")
    page.click("Send")
    # The answer grows fragment by fragment before the thread is stored.
    wait_for("a part of the answer", lambda: page.js(
        "const b = [...document.querySelectorAll('.chat-bubble:not(.chat-bubble--me)')].pop();"
        "return b ? b.textContent : '';").startswith(CHAT_ANSWER[0].strip()), timeout_s=30)
    partial = page.js("return [...document.querySelectorAll('.chat-bubble:not(.chat-bubble--me)')].pop().textContent;")
    wait_for("the whole answer", lambda: page.js(
        "return [...document.querySelectorAll('.chat-bubble:not(.chat-bubble--me)')].pop().textContent;")
        == "".join(CHAT_ANSWER), timeout_s=30)
    print(f"ok: the answer streamed in ({partial!r} before the whole)")
    expect("the provider was asked to stream", any(r.get("stream") for r in peer.requests), True)
    page.check_screen("chat-answer")
    # The thread is stored once the provider has finished; the page then shows the stored one.
    roles = wait_for("the stored thread", lambda: [m["role"] for m in (ok(call(
        page.driver, "live_chat_load", {"sessionId": session}), "live_chat_load") or {}).get("messages", [])]
        or None, timeout_s=30)
    expect("the stored thread", roles, ["user", "assistant"])
    wait_for("the field is free again", lambda: page.js(
        "return !document.querySelector('input[aria-label=\"Ask about this meeting\"]').disabled;"))


@step("the Analyzer runs a prompt and saves it under a new name")
def analyzer_runs(page, peer_requests):
    go(page, "analyzer")
    page.wait_text("Run Analysis")
    page.js("document.querySelector('[role=combobox][aria-label=\"Topic\"]').click();")
    page.js("[...document.querySelectorAll('[role=option]')].find(o => o.textContent === 'Ad Hoc…').click();")
    set_input(page, "#analyzer-directive", f"Check the pilot scope and the ship date ({ANALYSIS_MARK}).")
    page.click("Run Analysis")
    try:
        wait_for("the result", lambda: page.js(
            "const r = document.querySelector('.analyzer__result .markdown-view'); return r ? r.textContent : '';")
            .find("Close the pilot scope") >= 0, timeout_s=60)
    except Failure:
        print("analyzer shows:", page.js("return document.querySelector('.analyzer-page').innerText;"))
        print("peer was asked:", json.dumps(peer_requests[-1:])[:2000])
        raise
    page.check_screen("analyzer-result")
    page.click("Save as…")
    set_input(page, 'input[aria-label="New prompt name"]', SAVED_PROMPT)
    page.click("Save")
    wait_for("the saved prompt", lambda: any(p["name"] == SAVED_PROMPT for p in ok(
        call(page.driver, "list_prompts", {}), "list_prompts")), timeout_s=20)
    wait_for("it is the chosen topic", lambda: page.js(
        "return document.querySelector('[role=combobox][aria-label=\"Topic\"]').textContent;").startswith(SAVED_PROMPT))


@step("a tag picked on the start form shows in the notebook")
def tag_on_start_form(page, tag):
    go(page, "record")
    page.wait_text("New recording")
    wait_for("a microphone", lambda: page.js("""
        const select = document.querySelector('[role=combobox][aria-label="Microphone"]');
        return !!select && select.textContent.trim() !== '';"""), timeout_s=30)
    set_input(page, 'input[placeholder="+ add tag"]', tag["name"][:3])
    wait_for(f"the tag {tag['name']} is offered", lambda: page.js("""
        const item = [...document.querySelectorAll('.tag-combobox__pop .menu__item')]
          .find(b => b.textContent.startsWith(arguments[0]));
        if (item) item.click();
        return !!item;""", tag["name"]))
    wait_for("the chosen tag on the form", lambda: page.js(
        "return [...document.querySelectorAll('.record-card__tags .tag-chip')].map(c => c.textContent).join();")
        .startswith(tag["name"]))
    page.check_screen("start-form-tag")
    page.click("● Start recording")
    wait_for("the tag in the notebook", lambda: page.js(
        "return [...document.querySelectorAll('.notebook__tags .tag-chip')].map(c => c.textContent).join();")
        .startswith(tag["name"]), timeout_s=30)
    page.check_screen("notebook-tag")
    snapshot = ok(call(page.driver, "recording_snapshot", {}), "recording_snapshot")
    meta = ok(call(page.driver, "session_meta_get", {"sessionId": snapshot["session_id"]}), "session_meta_get")
    expect("the recording carries the tag", tag["id"] in meta["tag_ids"], True)
    ok(call(page.driver, "cancel_recording", {}), "cancel_recording")


def record_voices(page, pulse, tracks):
    """Records the meeting of three voices and stops it; its finalize runs on."""
    # The record view still shows the notebook of the recording the tag step discarded through its
    # command; it is opened afresh from another view.
    go(page, "library")
    go(page, "record")
    page.wait_text("New recording", timeout_s=45)
    select_microphone(page, "VirtualMic")
    page.type_into("Meeting title", VOICES_TITLE)
    session = start_recording(page)
    with play_meeting(pulse, tracks) as players:
        wait_played(players, timeout_s=tracks["seconds"] + 30)
    time.sleep(1.0)
    finish_recording(page)
    print(f"ok: recorded {session}")
    return session, time.monotonic()


def speakers(page, session):
    return ok(call(page.driver, "list_session_speakers", {"sessionId": session}), "list_session_speakers") or []


def remote_rows(page, session):
    return [r for r in speakers(page, session) if r.get("side") == "remote"]


def driver_click(page, css):
    """A click through the driver, as the user's own: the web view plays sound only after one."""
    found = page.driver.s("POST", "/element", {"using": "css selector", "value": css})
    page.driver.s("POST", f"/element/{next(iter(found.values()))}/click", {})


@step("the needs-labels toast opens the label-speakers dialog")
def needs_labels(page, session, stopped_at):
    def gate():
        stage = finalize_stage(page, session)
        if stage in ("error", "done"):
            raise Failure(f"the finalize of {session} reached {stage} without asking for labels")
        return stage == "awaiting-labels"
    wait_for("the finalize asks for labels", gate, timeout_s=240, interval_s=0.5)
    print(f"figure: stop to the label gate {time.monotonic() - stopped_at:.1f} s")
    toast = '[data-toast-id="session-status"]'
    wait_for("the needs-labels toast", lambda: page.js(
        "const t = document.querySelector(arguments[0]); return t ? t.textContent : '';", toast).find("to label") >= 0,
        timeout_s=30)
    said = page.js("return document.querySelector(arguments[0]).textContent;", toast)
    # The finalize waits at its label gate: the toast says so, and not that the meeting is ready.
    expect("the needs-labels toast says the meeting waits for the labels",
           ("waits for your labels" in said, "is ready" in said), (True, False))
    page.check_screen("needs-labels-toast")
    page.js("""[...document.querySelectorAll(arguments[0] + ' .bgfin-action')]
                 .find(b => b.textContent === 'Label speakers').click();""", toast)
    wait_for("the label-speakers dialog with its speakers", lambda: page.js("""
        const m = document.querySelector('.modal[aria-labelledby="label-speakers-title"]');
        return !!m && m.querySelectorAll('.participant-row__main').length > 0;"""), timeout_s=30)
    names = page.js("return [...document.querySelectorAll('.modal .participant-row__name')].map(n => n.textContent);")
    print(f"ok: the dialog lists {names}")
    page.check_screen("label-speakers-dialog")
    # Keyboard users start inside the dialog, and Tab goes on to its first speaker.
    expect("the dialog has the focus on opening", page.js(
        "return document.activeElement.getAttribute('aria-labelledby');"), "label-speakers-title")
    first = page.js("return document.querySelector('.modal .participant-row__main').textContent.trim()"
                    ".replace(/\\s+/g, ' ');")
    expect("label-speakers focus order", page.tab_order(2), [f"button:button {first}",
                                                             f"button:button Actions for {names[0]}"])
    # Closing it lets the finalize go on past the label gate ("Finish later").
    page.js("document.querySelector('.modal[aria-labelledby=\"label-speakers-title\"] .modal__actions button').click();")
    wait_for("the dialog closes", lambda: not page.js("return !!document.querySelector('.modal');"))
    wait_for("the finalize ends", lambda: finalize_stage(page, session) == "done", timeout_s=120, interval_s=0.5)


def open_participants(page, session):
    go(page, "library")
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session)
    wait_for("the session page", lambda: page.shown_session() == session)
    open_tab(page, "participants")
    wait_for("the speakers", lambda: page.js("return document.querySelectorAll('.participant-row__main').length;") > 0)


@step("diarize voices gives two speakers")
def diarize(page, session):
    """Too few turns for the finalize to count the remote voices itself (it takes one); the user
    asks for two on the remote side, and the voice models tell them apart."""
    open_participants(page, session)
    page.js("document.querySelector('[role=combobox][aria-label=\"Voices on\"]').click();")
    page.js("[...document.querySelectorAll('[role=option]')].find(o => o.textContent === 'Others (Attendees)').click();")
    set_input(page, ".participants__count input", "2")
    page.click("Re-diarize")
    text = wait_for("the grouping's result", lambda: page.js(
        "const s = document.querySelector('.participants [role=status].meta--success'); return s ? s.textContent : '';")
        or None, timeout_s=120)
    print(f"ok: {text}")
    if "You asked for 2" in text:
        raise Failure(f"the remote voices did not separate: {text}")
    remote = wait_for("two remote speakers", lambda: remote_rows(page, session) if len(remote_rows(page, session)) == 2
                      else None, timeout_s=30)
    wait_for("both listed", lambda: page.js("return document.querySelectorAll('.participant-row__main').length;")
             >= len(remote))
    print(f"ok: remote speakers {[r.get('display_name') for r in remote]}")
    page.check_screen("diarized")


def toasts_gone(page):
    """Waits out the toasts that report and go (the longest stays 10 s), which would lie over the
    dialog about to open; one that outstays its time fails here."""
    wait_for("the passing toasts go", lambda: not page.js("return document.querySelectorAll('.bgfin-toast').length;"),
             timeout_s=15)


@step("label a voice with a voiceprint and play its clip")
def label_voice(page, session):
    row = remote_rows(page, session)[0]
    toasts_gone(page)
    page.js("""[...document.querySelectorAll('.participant-row__main')]
                 .find(b => b.querySelector('.participant-row__name').textContent === arguments[0])
                 .dataset.e2eLabel = '1';""", row["display_name"])
    driver_click(page, "[data-e2e-label]")
    wait_for("the label dialog", lambda: page.js("return !!document.querySelector('#label-speaker-title');"))
    wait_for("the name field has the focus", lambda: page.focused() == "input:text Name")
    expect("label dialog focus order", page.tab_order(3), [
        "input:email Email (optional)", "input:checkbox Save voiceprint for future meetings",
        "input:checkbox Also check past meetings for this person"])
    # The play button has a line of its own: the voice select's label starts below it, not beside it.
    expect("the play button sits above the voice field, apart from it", page.js("""
        const play = [...document.querySelectorAll('.modal button')].find(b => b.textContent === '▶ Play sample audio');
        const field = [...document.querySelectorAll('.modal .field__label')]
            .find(l => l.textContent === 'Match to existing voice');
        if (!play || !field) return 'missing';
        const gap = field.getBoundingClientRect().top - play.getBoundingClientRect().bottom;
        return gap >= 4 ? 'apart' : `${gap}px`;"""), "apart")
    page.js("[...document.querySelectorAll('.modal button')].find(b => b.textContent === '▶ Play sample audio')"
            ".dataset.e2ePlay = '1';")
    driver_click(page, "[data-e2e-play]")
    wait_for("the clip", lambda: page.js(
        "const a = document.querySelector('audio.speaker-clip'); return !!a && !!a.getAttribute('src');"), timeout_s=30)
    expect("the clip plays from a blob: URL", page.js(
        "return document.querySelector('audio.speaker-clip').src.startsWith('blob:');"), True)
    try:
        wait_for("the clip plays", lambda: page.js(
            "return document.querySelector('audio.speaker-clip').currentTime;") > 0.3, timeout_s=15)
    except Failure:
        print("the clip:", page.js("""const a = document.querySelector('audio.speaker-clip');
            return {paused: a.paused, readyState: a.readyState, networkState: a.networkState,
                    error: a.error && a.error.code, duration: a.duration};"""))
        raise
    page.check_screen("label-speaker")
    set_input(page, 'input[placeholder="e.g. Sam Perkins"]', VOICE_NAME)
    expect("a voiceprint is saved with the name", page.js(
        "return [...document.querySelectorAll('.modal label.check')].find(l => l.textContent.includes('Save voiceprint'))"
        ".querySelector('input').checked;"), True)
    page.click("Save")
    wait_for("the voiceprint", lambda: any(v.get("display_name") == VOICE_NAME for v in ok(
        call(page.driver, "list_voiceprints", {}), "list_voiceprints") or []), timeout_s=30)
    wait_for("the speaker's name", lambda: any(r.get("display_name") == VOICE_NAME and r.get("is_user_labeled")
                                               for r in speakers(page, session)), timeout_s=30)
    wait_for("the dialog closes", lambda: not page.js("return !!document.querySelector('#label-speaker-title');"))
    page.wait_text(VOICE_NAME)
    page.check_screen("labelled")


def eyebrow_shown(page, text):
    return page.js("return [...document.querySelectorAll('.eyebrow')].some(e => e.textContent === arguments[0]);", text)


def voiceprint_names(page):
    return page.js("return [...document.querySelectorAll('.data-table .data-table__name')].map(c => c.textContent);")


@step("the saved voice is renamed in Settings, and the meeting keeps the name it was given")
def rename_voice(page, session):
    voice = next(v for v in ok(call(page.driver, "list_voiceprints", {}), "list_voiceprints")
                 if v.get("display_name") == VOICE_NAME)
    page.click("Settings")
    wait_for("the Settings page", lambda: section(page) is not None)
    open_section(page, "Voiceprints")
    wait_for("the voice in the list", lambda: VOICE_NAME in voiceprint_names(page))
    page.check_screen("voiceprints-enrolled")
    page.js("""[...document.querySelectorAll('.data-table tbody tr')]
                 .find(r => r.querySelector('.data-table__name').textContent === arguments[0])
                 .querySelector('.data-table__actions button').click();""", VOICE_NAME)
    wait_for("the rename dialog", lambda: page.js("return !!document.querySelector('#rename-vp-title');"))
    wait_for("the name field has the focus", lambda: page.focused() == "input:text Name")
    expect("the name field starts with the voice's name", page.js(
        "return document.querySelector('#rename-vp-name').value;"), VOICE_NAME)
    # A name of only spaces cannot be saved.
    set_value(page, "#rename-vp-name", "   ")
    expect("Save with a blank name", page.js(
        "return [...document.querySelectorAll('.modal button')].find(b => b.textContent === 'Save').disabled;"), True)
    set_value(page, "#rename-vp-name", RENAMED_VOICE)
    page.check_screen("rename-voiceprint")
    page.js("[...document.querySelectorAll('.modal button')].find(b => b.textContent === 'Save').click();")
    wait_for("the dialog closes", lambda: not page.js("return !!document.querySelector('#rename-vp-title');"),
             timeout_s=30)
    names = wait_for("the new name in the list", lambda: voiceprint_names(page)
                     if RENAMED_VOICE in voiceprint_names(page) else None)
    expect("the old name is gone from the list", VOICE_NAME in names, False)
    expect("the same voice carries the new name", [v["display_name"] for v in ok(
        call(page.driver, "list_voiceprints", {}), "list_voiceprints") if v["id"] == voice["id"]], [RENAMED_VOICE])
    page.check_screen("voiceprint-renamed")
    # Renaming a voice changes who it is from now on; the meeting it was labelled in keeps the
    # name it was given then.
    open_participants(page, session)
    shown = page.js("return [...document.querySelectorAll('.participant-row__name')].map(n => n.textContent);")
    expect("the meeting keeps the name it was given", (VOICE_NAME in shown, RENAMED_VOICE in shown), (True, False))
    page.check_screen("participants-after-rename")


@step("a question streams a cited answer whose source opens the transcript")
def cited_answer(page):
    go(page, "search")
    page.wait_text("Every word has to match")
    set_input(page, SEARCH_BOX, QUESTION)
    page.click("Ask")
    # Eyebrows are set in capitals by the style sheet: their own text is read, not the drawn one.
    wait_for("the streaming answer", lambda: eyebrow_shown(page, "Answer · streaming…"), timeout_s=30)
    page.check_screen("qa-streaming")
    # The question keeps running elsewhere; its toast leads back to it mid-stream.
    go(page, "library")
    wait_for("the question's toast", lambda: page.js(
        "return !!document.querySelector('[data-toast-id=\"qa-ask\"]');"))
    page.check_screen("qa-toast")
    expect("still streaming when the toast is clicked", page.js(
        "return document.querySelector('[data-toast-id=\"qa-ask\"]').textContent.includes('Asking AI…');"), True)
    page.js("document.querySelector('[data-toast-id=\"qa-ask\"]').click();")
    wait_for("the question is shown again", lambda: page.js(
        f"const i = document.querySelector('{SEARCH_BOX}'); return i ? i.value : '';") == QUESTION)
    wait_for("the sources", lambda: eyebrow_shown(page, "Sources"), timeout_s=60)
    expect("the whole answer", page.js("return document.querySelector('.qa-answer').textContent;"), "".join(QA_ANSWER))
    page.check_screen("qa-answer")
    source = page.js("""
        const b = document.querySelector('.qa-citation button');
        const found = {text: b.textContent, title: b.title};
        b.click();
        return found;""")
    print(f"ok: the first source reads {source['text']!r}")
    wait_for("the cited transcript", lambda: page.js(
        "const t = document.querySelector('.detail-tabs__tab--on'); return t ? t.textContent : '';") == "transcript",
        timeout_s=30)
    page.check_screen("qa-source-transcript")


def open_tab(page, name):
    page.js("[...document.querySelectorAll('.detail-tabs__tab')].find(t => t.textContent === arguments[0]).click();",
            name)


def jobs(page):
    return [job["kind"] for job in ok(call(page.driver, "ai_jobs_list", {}), "ai_jobs_list") or []]


def chapters_button(page):
    return page.js("""
        const b = [...document.querySelectorAll('.chapters-panel button')]
          .find(x => /Extract chapters|Regenerate Chapters|Extracting/.test(x.textContent));
        return b ? {text: b.textContent, disabled: b.disabled, title: b.title} : null;""")


@step("summary and chapters gate each other")
def one_ai_task(page, session):
    go(page, "library")
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session)
    wait_for("the session page", lambda: page.shown_session() == session)
    open_tab(page, "summary")
    page.click("Generate summary")
    try:
        wait_for("the summary job runs", lambda: "summary" in jobs(page), timeout_s=20)
    except Failure:
        print("the page says:", page.js("return [...document.querySelectorAll('.bgfin-toast')].map(t => t.textContent);"))
        raise
    open_tab(page, "transcript")
    held = wait_for("chapters held back", lambda: (chapters_button(page) or {}).get("title") ==
                    "Another AI task is still running" and chapters_button(page))
    expect("the held-back chapters button is disabled", held["disabled"], True)
    page.check_screen("chapters-held-back")
    wait_for("the summary is written", lambda: not jobs(page), timeout_s=60)
    wait_for("chapters offered again", lambda: not (chapters_button(page) or {"disabled": True})["disabled"])
    page.click("Extract chapters")
    wait_for("the chapters job runs", lambda: "chapters" in jobs(page), timeout_s=20)
    page.js("[...document.querySelectorAll('button')].find(b => b.textContent.startsWith('Action')).click();")
    regen = wait_for("the summary action held back", lambda: page.js("""
        const item = [...document.querySelectorAll('[role=menuitem]')].find(m => m.textContent.includes('Regen. Summary'));
        return item && item.title === 'Another AI task is still running' ? {disabled: item.disabled} : null;"""))
    expect("the held-back summary action is disabled", regen["disabled"], True)
    page.check_screen("summary-held-back")
    page.driver.press(KEY_ESCAPE)
    wait_for("the chapters are listed", lambda: page.js(
        "return document.querySelector('.chapters-panel').textContent.includes('Opening');"), timeout_s=60)
    page.check_screen("chapters")


@step("the built-in model summarises a meeting and finds its chapters")
def builtin_summary(page, session):
    """After a restart with the generated model installed: the built-in model is chosen and writes
    a meeting's summary and chapters through the real worker (its words are the generated model's)."""
    page.wait_phase("main")
    ok(call(page.driver, "set_ai_provider", {"provider": "local"}), "set_ai_provider local")
    wait_for("the built-in model is configured", lambda: (ok(call(page.driver, "builtin_model_status", {}), "status")
                                                          .get("provider") or {}).get("state") == "Configured",
             timeout_s=30)
    go(page, "library")
    page.js("document.querySelector(`.session-row[data-session=\"${arguments[0]}\"]`).click();", session)
    wait_for("the session page", lambda: page.shown_session() == session)
    open_tab(page, "summary")
    page.click("Generate summary")
    summary = wait_for("the summary is written", lambda: ok(call(page.driver, "summary_load", {"sessionId": session}),
                                                            "summary_load"), timeout_s=120)
    expect("the summary's provider", summary["produced_by"]["provider"], "local")
    wait_for("no AI job is left", lambda: not jobs(page), timeout_s=30)
    page.check_screen("builtin-summary")
    print(f"ok: the built-in model wrote the summary: {summary['tldr']!r}")
    # Its chapters, through the panel: offered (no "set one up" while the built-in model is
    # chosen), extracted and listed; the generated model's chapter starts where the meeting does.
    open_tab(page, "transcript")
    offered = wait_for("the chapters panel offers the extraction",
                       lambda: (lambda b: b if b and not b["disabled"] else None)(chapters_button(page)))
    expect("the chapters panel's tooltip", offered["title"],
           "Run the summary LLM over the transcript to identify topic chapters.")
    page.click(offered["text"])
    stored = wait_for("the built-in model's chapters are stored", lambda: (lambda c: c if c and c.get("chapters") and c[
        "model"] == "gemma-4-e4b-it-q4" else None)(ok(call(page.driver, "load_session_chapters", {"sessionId": session}),
                                                      "load_session_chapters")), timeout_s=120)
    wait_for("the built-in model's chapter is listed", lambda: page.js("""
        const row = document.querySelector('.chapters-panel .chapter-row');
        return row && row.textContent.startsWith('00:00:00');"""))
    page.check_screen("builtin-chapters")
    print(f"ok: the built-in model made the chapters: {stored['chapters']!r}")


def run(binary, generator, fetcher, llm_generator):
    tavik = TavikRun(binary)
    tavik.use_builtin_model_worker()
    if not os.environ.get("TAVIK_E2E_SHOTS"):
        os.environ["TAVIK_E2E_SHOTS"] = os.path.join(tavik.work, "shots")
    # The speaker and embedding models reach the program as a new user's do: fetched by the
    # download scripts from a loopback host (the test's own folder stands in for the program's).
    fetched = fetch_model_folders(tavik.work, fetcher)
    tavik.env["TAVIK_EMBED_DIR"] = fetched["embeddings"]
    tavik.env["TAVIK_VOICEPRINT_DIR"] = fetched["voiceprints"]
    tavik.install_generated_whisper_model()
    meeting = make_two_remote_meeting(os.path.join(tavik.work, "speech"))
    with PulseDaemon(tavik.env) as pulse, tavik, ChatPeer() as peer:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        tavik.quit_app()
        profile = tavik.env["TAVIK_PROFILE_DIR"]
        subprocess.run([generator, profile, str(SESSIONS)], check=True, timeout=60)
        # From here on the worker's probe finds a graphics card: the AI-required dialog offers the
        # built-in model with its download size beside its other three buttons, its widest row.
        open(tavik.gpu_flag, "w").close()

        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        drop_queued_downloads(page)
        listed = ok(call(page.driver, "list_sessions", {}), "list_sessions")
        tags = ok(call(page.driver, "list_tags", {}), "list_tags")
        transcribed = [row["session_id"] for row in listed if row.get("has_transcript")]
        if not transcribed or not tags:
            raise Failure("the generated library has no transcribed meeting or no tag")

        search_word(page)
        question_without_provider(page)
        analyzer_without_provider(page)
        use_peer(page, peer)
        chat_streams(page, peer, transcribed[0])
        analyzer_runs(page, peer.requests)
        cited_answer(page)
        tag_on_start_form(page, tags[0])
        voiced, stopped_at = record_voices(page, pulse, meeting)
        needs_labels(page, voiced, stopped_at)
        diarize(page, voiced)
        label_voice(page, voiced)
        rename_voice(page, voiced)
        # A meeting without a summary yet, so that generating one is offered.
        unsummarized = [sid for sid in transcribed[1:] if call(page.driver, "summary_load", {"sessionId": sid}) == {"ok": None}]
        if not unsummarized:
            raise Failure("the generated library has no transcribed meeting without a summary")
        one_ai_task(page, unsummarized[0])
        if len(unsummarized) < 2:
            raise Failure("the generated library has no second transcribed meeting without a summary")
        tavik.quit_app()
        tavik.install_generated_llm_model(llm_generator)
        shots = page.count
        page = Page(tavik, tavik.open_app())
        page.count = shots
        builtin_summary(page, unsummarized[-1])
        print(f"screenshots: {os.environ['TAVIK_E2E_SHOTS']}")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of a meeting and its library in the real application (tavik under Xvfb through
WebKitWebDriver, a private PulseAudio daemon with espeak-ng voices, generated models for speech,
voiceprints, segmentation and sentence embeddings, a scripted chat provider and an ICS feed on
loopback, a fresh temporary profile), as a person meets it after a meeting:

1. first run; Settings: the loopback provider with its key (kept in the vault, never in the clear),
   a Whisper model listed as installed, a subscription to an ICS feed whose next event starts in
   two minutes;
2. a reminder for the event, whose "Open" fills the record view with its title and attendees;
3. a recording of about a minute: the microphone speaks as one voice, the system audio as
   two remote voices taking turns; live captions and the live speaker names show;
4. stop: the finalize tracker runs to done with diarization; three speakers; the two remote ones
   are labelled "Alice" and "Bob" and Alice's voice is enrolled;
5. the summary with its action items and the chapters, from the provider; a workflow delivers
   the summary to a webhook;
6. the library: search finds the meeting by a word of its transcript, a library question is
   answered with a citation of it, the in-meeting chat answers about it;
7. the meeting split at a transcript line: two sessions, each with its own audio, transcript and
   speakers, both playing;
8. a second recording with Alice's voice on the system side, named "Alice" by matching alone;
9. the application killed during that meeting's summary; started again and unlocked, the summary
   completes (the launch's recovery takes up the unfinished finalize); no file is torn and every
   session file is sealed.

The library steps come before the second recording so that the second meeting's summary, held
by the provider, is still running when the application is killed. The figures printed: stop to
finalize done, summary time, search and question answer times. Steps whose back end or view has
not landed yet are listed in PENDING with the reason and skipped (TAVIK_E2E_ALL=1 runs them).
With TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved there.

Usage: meeting_library_test.py <path of tavik>
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from chat_provider import CHAPTERS, SUMMARY, ChatProvider  # noqa: E402
from ics_feed import IcsFeed  # noqa: E402
from model_server import serve_generated_whisper  # noqa: E402
from meeting_audio import play_meeting, room_noise, wait_played  # noqa: E402
from meeting_test import (caption_lines, check_not_torn, check_sealed, finalize_stage, finish_recording,  # noqa: E402
                          log_lines, ok_of, open_record_form, restart, set_passphrase, start_recording,
                          tavik_pid, unlock)
from page_ai_test import SEARCH_BOX, go, set_input  # noqa: E402
from page_editing_test import cut_after, plays, turn_texts, wait_first_line_clear  # noqa: E402
from player_watch import watch_player  # noqa: E402
from page_library_test import click_tab  # noqa: E402
from page_record_test import select_microphone  # noqa: E402
from page_settings_test import configure, machine, open_section, set_value  # noqa: E402
from page_startup_test import Page, first_run  # noqa: E402
from page_windows_test import Windows  # noqa: E402
from pending_steps import pending_steps  # noqa: E402
from speaker_audio import make_alice_meeting, make_two_remote_meeting  # noqa: E402
from tavik_pulse import PulseDaemon  # noqa: E402
from tavik_webdriver import (Failure, TavikRun, call, call_unless_long, expect, run_with_deadline,  # noqa: E402
                             wait_for)
from webhook_receiver import WebhookReceiver  # noqa: E402

DEADLINE_S = 1500
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
# The Whisper model the test downloads through the queue (the one it records with is installed
# beside the program, as the other tests do).
DOWNLOADED_MODEL = "ggml-tiny.en.bin"
TITLE = "Quarterly planning"
SECOND_TITLE = "Figures follow-up"
ATTENDEES = ["Alice", "Bob"]
API_KEY = "sk-e2e-library-5c81a0f2e9"
HOOK_TOKEN = "hook-e2e-7d1f"
QUESTION_MARK = "what did the remote office promise"
QUESTION_REPLY = "The remote office promised to send the quarterly figures on Friday [1]."
CHAT_MARK = "who takes the design review"
CHAT_REPLY = "Bob takes the design review."
# A channel id no page object uses: the streamed pieces go nowhere, the command's answer holds
# the whole reply.
STREAM_CHANNEL = {"__tavik_channel": 987001}

PENDING = {}
step = pending_steps(PENDING)
FIGURES = {}
# The launch's recovery of unfinished finalizes takes up sessions started at least this long ago.
ORPHAN_MIN_AGE_S = 60


def ok(answer, label):
    return ok_of(answer, label)


def profile_dir(tavik):
    return tavik.env["TAVIK_PROFILE_DIR"]


def install_models(tavik):
    """The generated speech, voiceprint, live diarizer and sentence-embedding models."""
    tavik.install_generated_whisper_model()
    voiceprints = os.path.join(tavik.work, "voiceprint-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "voiceprint_models.py"), voiceprints], check=True,
                   timeout=120)
    tavik.env["TAVIK_VOICEPRINT_DIR"] = os.path.join(voiceprints, "voices")
    embeddings = os.path.join(tavik.work, "embedding-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "embedding_models.py"), embeddings], check=True,
                   timeout=120)
    tavik.env["TAVIK_EMBED_DIR"] = os.path.join(embeddings, "main")
    streaming = os.path.join(tavik.work, "streaming-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "nemotron_models.py"), streaming], check=True,
                   timeout=120, stdout=subprocess.DEVNULL)
    tavik.env["TAVIK_NEMOTRON3_DIAR_DIR"] = os.path.join(streaming, "diarizer", "good")


# --- 1. Settings ----------------------------------------------------------------------------

@step("the loopback provider is chosen with its key kept in the vault")
def choose_provider(page, provider):
    page.click("Settings")
    open_section(page, "Providers")
    page.wait_text("Local transcription")
    configure(page, "openai", provider.base_url, key=API_KEY)
    page.js("""const row = [...document.querySelectorAll('.list-row')].find(r => r.textContent.includes('OpenAI'));
               [...row.querySelectorAll('button')].find(b => b.textContent === 'Enable')?.click();""")
    wait_for("the provider is current", lambda: machine(page).get("ai_provider") == "openai")
    rows = ok(call(page.driver, "list_providers", {}), "list_providers")
    expect("the provider's key is saved", [r["has_key"] for r in rows if r["name"] == "openai"], [True])
    expect("the key is nowhere in the page", page.js(
        "return document.documentElement.outerHTML.includes(arguments[0]);", API_KEY), False)
    check_key_not_in_clear(page.run)
    page.check_screen("provider-chosen")


def check_key_not_in_clear(tavik):
    for root, _dirs, files in os.walk(profile_dir(tavik)):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                if API_KEY.encode() in f.read():
                    raise Failure(f"the provider key is in the clear in {os.path.relpath(path, profile_dir(tavik))}")
    print("ok: the provider key is in no file of the profile in the clear")


@step("a Whisper model is listed as installed")
def check_model_listed(page):
    models = ok(call(page.driver, "list_asr_models", {}), "list_asr_models")
    rows = models if isinstance(models, list) else models.get("models", [])
    installed = [r for r in rows if "base.en" in json.dumps(r) and (r.get("installed") or r.get("is_installed")
                                                                    or r.get("downloaded"))]
    if not installed:
        raise Failure(f"no installed Whisper model is listed: {json.dumps(rows)[:600]}")
    print(f"ok: installed Whisper model {installed[0].get('id') or installed[0].get('name')}")


def serve_model(tavik):
    """A generated Whisper model on a loopback HTTPS host that the catalogue names, with its CA."""
    return serve_generated_whisper(tavik, DOWNLOADED_MODEL)


def asr_rows(page):
    models = ok(call(page.driver, "list_asr_models", {}), "list_asr_models")
    return models if isinstance(models, list) else models.get("models", [])


@step("the model is downloaded through the queue from a loopback model server")
def download_model(page, server):
    ok(call(page.driver, "download_queue_enqueue", {"kind": "asr", "id": DOWNLOADED_MODEL}), "enqueue")
    row = wait_for("the downloaded model is installed", lambda: next(
        (r for r in asr_rows(page) if DOWNLOADED_MODEL in json.dumps(r) and
         (r.get("installed") or r.get("is_installed") or r.get("downloaded"))), None), timeout_s=120, interval_s=0.5)
    if not any(DOWNLOADED_MODEL in path for path in server.requests):
        raise Failure(f"the model host was not asked for {DOWNLOADED_MODEL}: {server.requests}")
    print(f"ok: {DOWNLOADED_MODEL} downloaded from the loopback host and listed ({json.dumps(row)[:200]})")


@step("an ICS feed is subscribed and its next event is listed")
def subscribe_feed(page, feed):
    open_section(page, "Calendars")
    set_value(page, "#cal-name", "Work")
    set_value(page, "#cal-url", feed.url)
    page.click("Add subscription")
    wait_for("the subscription is kept", lambda: [s for s in ok(call(
        page.driver, "list_calendar_subscriptions", {}), "subscriptions") if s.get("url") == feed.url], timeout_s=30)
    wait_for("the feed is fetched", lambda: feed.fetches > 0 or ok(call(page.driver, "refresh_calendars", {}),
                                                                  "refresh") and feed.fetches > 0, timeout_s=30)

    def listed():
        events = ok(call(page.driver, "list_upcoming_events", {"req": {"days": 1}}), "list_upcoming_events")
        events = events if isinstance(events, list) else events.get("events", [])
        return [e for e in events if e.get("title", e.get("summary")) == TITLE]

    event = wait_for("the feed's event is upcoming", listed, timeout_s=30)[0]
    names = json.dumps(event)
    for name in ATTENDEES:
        if name not in names:
            raise Failure(f"the upcoming event lacks the attendee {name}: {names[:400]}")
    print(f"ok: upcoming {TITLE} with {ATTENDEES}")
    page.check_screen("calendar-subscribed")


# --- 2. and 3. Reminder and recording ---------------------------------------------------------

@step("a reminder shows for the event and opens its recording")
def record_from_reminder(page):
    """The reminder window asks about the feed's event; its "Open" fills the record view with the
    event, whose attendees the recording takes."""
    windows = Windows(page)
    # The driver's new windows are the mini window first, then the reminder window.
    windows.open("mini")
    windows.open("reminder")
    wait_for("the reminder asks", lambda: page.js(
        "const el = document.querySelector('.reminder__eyebrow'); return el && el.textContent;") == "Meeting starting",
        timeout_s=150, interval_s=1)
    page.wait_text(TITLE)
    page.check_screen("reminder")
    page.click("Open")
    windows.switch("main")
    wait_for("the record view holds the event", lambda: page.js(
        "return [...document.querySelectorAll('input')].some(i => i.value === arguments[0]);", TITLE), timeout_s=30)
    select_microphone(page, "VirtualMic")
    session = start_recording(page)
    meta = ok(call(page.driver, "session_meta_get", {"sessionId": session}), "session_meta_get")
    names = [a.get("display_name") for a in meta.get("attendees") or []]
    for name in ATTENDEES:
        if name not in names:
            raise Failure(f"the recording lacks the attendee {name}: {names}")
    print(f"ok: recording {session} with the attendees {names}")
    return session


@step("live captions show while recording")
def check_captions(page):
    lines = wait_for("captions appear", lambda: caption_lines(page), timeout_s=90)
    print(f"captions: {lines[:3]}")
    page.check_screen("captions")


@step("live speaker names are turned on in Settings")
def live_names_on(page):
    open_section(page, "Recordings")
    page.js("const s = document.querySelector('[role=switch][aria-label=\"Live speaker names\"]');"
            "if (s.getAttribute('aria-checked') !== 'true') s.click();")
    wait_for("live speaker names on", lambda: machine(page).get("live_speaker_names") is True)
    page.check_screen("live-names-on")


@step("the live speaker naming shows two remote speakers")
def check_live_names(page, session):
    def two():
        names = ok(call(page.driver, "read_live_names", {"sessionId": session}), "read_live_names")
        remote = (names or {}).get("system") or [] if isinstance(names, dict) else []
        return remote if len(remote) >= 2 else None
    slots = wait_for("two remote speakers named live", two, timeout_s=60, interval_s=0.5)
    print(f"ok: live names of the remote side: {[s.get('name') for s in slots]}")


# --- 4. Finalize, speakers ----------------------------------------------------------------------

def follow_finalize(page, session, on_label_gate=None, until="done", timeout_s=900):
    """Follows the finalize; returns the stages seen with the time each was first seen."""
    stages = []
    resumed = []

    def reached():
        stage = finalize_stage(page, session)
        if stage and (not stages or stages[-1][0] != stage):
            stages.append((stage, time.monotonic()))
        if stage == "error":
            raise Failure(f"the finalize of {session} failed after {[s for s, _ in stages]}: "
                          f"{json.dumps(call(page.driver, 'read_finalize_status', {'sessionId': session}))[:400]}")
        if stage == "awaiting-labels" and not resumed:
            # The speakers still unnamed wait for the user; the test names what it names and
            # lets the finalize go on, as closing the labelling dialog does. The resume answers
            # only once the summary is made, which a held provider keeps back: one still running
            # is taken as accepted; one refused while the finalize still holds the recording is
            # tried again at a later poll.
            if on_label_gate:
                on_label_gate()
            answer = call_unless_long(page.driver, "recording_resume_finalize",
                                      {"req": {"session_id": session, "skip_label_gate": True}})
            if answer is None:
                resumed.append(True)
            elif ((answer or {}).get("err") or {}).get("code") != "TAVIK-E014":
                ok(answer, "recording_resume_finalize")
                resumed.append(True)
        if stage == "done" and until != "done":
            raise Failure(f"the finalize of {session} ended without passing {until}: {[s for s, _ in stages]}")
        return stage == until

    wait_for(f"the finalize of {session} reaches {until}", reached, timeout_s=timeout_s, interval_s=0.25)
    print(f"finalize stages: {[s for s, _ in stages]}")
    return stages


def open_meeting(page, session):
    """Opens the meeting's page from the library, wherever the window is."""
    page.click("Library")
    wait_for(f"the row of {session}", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session='${arguments[0]}']`)", session), timeout_s=30)
    page.js("document.querySelector(`.session-row[data-session='${arguments[0]}']`).click();", session)
    page.wait_session_page(session)


def speakers(page, session):
    return ok(call(page.driver, "list_session_speakers", {"sessionId": session}), "list_session_speakers") or []


@step("the finalize tracker reaches done with diarization")
def finalize_first(page, session, stopped_at, labelled):
    follow_finalize(page, session, on_label_gate=labelled)
    took = time.monotonic() - stopped_at
    FIGURES["stop to finalize done"] = f"{took:.1f} s"
    print(f"figure: stop to finalize done {took:.1f} s")
    # A stage of a fraction of a second slips between two polls: the log says which ran.
    ran = {m.group(1): float(m.group(2)) for m in re.finditer(
        r"finalize stage ([a-z-]+) took ([0-9.]+)s", "\n".join(log_lines(page.run)))}
    print(f"finalize stage times: {ran}")
    if "diarizing" not in ran:
        raise Failure(f"the finalize did not diarize: {ran}")
    if "summarizing" in ran:
        FIGURES["summary time"] = f"{ran['summarizing']:.1f} s"
        print(f"figure: summary time {FIGURES['summary time']}")
    page.check_screen("finalized")


@step("three speakers are found")
def check_three_speakers(page, session):
    """The user on the microphone's side (a single local speaker has no cluster of its own) and
    two remote speakers on the system side."""
    def found():
        rows = speakers(page, session)
        remote = [r for r in rows if r.get("side") == "remote"]
        room = [r for r in rows if r.get("side") != "remote"]
        return rows if len(remote) == 2 and len(room) <= 1 else None
    rows = wait_for("two remote speakers beside the user", found, timeout_s=30)
    print(f"ok: speakers {json.dumps(rows)}")
    return rows


def remote_clusters(page, session):
    """The remote speakers' clusters in the order they first speak (Alice first)."""
    rows = [r for r in speakers(page, session) if r.get("side") == "remote"]
    transcript = ok(call(page.driver, "read_session", {"sessionId": session}), "read_session")
    text = json.dumps(transcript)

    def first_seen(row):
        at = text.find(row.get("display_name") or f"Speaker {row['cluster_id']}")
        return at if at >= 0 else 1 << 30
    return sorted(rows, key=first_seen)


@step("the two remote speakers are labelled Alice and Bob and Alice's voice is enrolled")
def label_and_enrol(page, session):
    remote = remote_clusters(page, session)
    if len(remote) != 2:
        raise Failure(f"wanted two remote speakers: {json.dumps(remote)}")
    for row, name in zip(remote, ATTENDEES):
        ok(call(page.driver, "set_session_speaker_label",
                {"sessionId": session, "clusterId": row["cluster_id"], "displayName": name}), "label")
    labelled = {r["cluster_id"]: r["display_name"] for r in speakers(page, session)}
    expect("the remote speakers' names", sorted(labelled[r["cluster_id"]] for r in remote), ATTENDEES)
    enrolled = ok(call(page.driver, "enroll_voiceprint_from_speaker", {"req": {
        "session_id": session, "cluster_id": remote[0]["cluster_id"], "display_name": "Alice"}}), "enrol")
    prints = ok(call(page.driver, "list_voiceprints", {}), "list_voiceprints")
    if "Alice" not in json.dumps(prints):
        raise Failure(f"Alice's voiceprint is not listed: {json.dumps(prints)[:400]}")
    print(f"ok: Alice enrolled ({json.dumps(enrolled)[:200]})")


@step("the participants tab shows the speakers")
def check_participants_view(page, session):
    open_meeting(page, session)
    click_tab(page, "participants")
    for name in ["Alice", "Bob"]:
        page.wait_text(name)
    page.check_screen("participants")


# --- 5. Summary, chapters, workflow ---------------------------------------------------------------

@step("the summary is shown with its action items")
def check_summary(page, session):
    summary = wait_for("the summary", lambda: ok(call(page.driver, "summary_load", {"sessionId": session}),
                                                 "summary_load"), timeout_s=60)
    text = json.dumps(summary)
    for item in SUMMARY["action_items"]:
        if item["task"] not in text:
            raise Failure(f"the summary lacks the action item {item['task']}: {text[:400]}")
    open_meeting(page, session)
    click_tab(page, "summary")
    page.wait_text(SUMMARY["action_items"][0]["task"])
    page.check_screen("summary")


@step("the chapters are extracted and shown")
def check_chapters(page, session):
    def chapters():
        answer = ok(call(page.driver, "load_session_chapters", {"sessionId": session}), "load_session_chapters")
        return answer and (answer.get("chapters") if isinstance(answer, dict) else answer)
    open_meeting(page, session)
    click_tab(page, "transcript")
    if not chapters():
        wait_for("the chapters panel offers the extraction", lambda: page.js(
            "const b = document.querySelector('.chapters-panel .panel-card__head button');"
            "return !!b && !b.disabled;"), timeout_s=60, interval_s=0.5)
        page.js("document.querySelector('.chapters-panel .panel-card__head button').click();")
    found = wait_for("the chapters", chapters, timeout_s=90, interval_s=0.5)
    # A chapter that would start after the meeting's end is dropped; those kept are the
    # provider's, in order.
    titles = [c["title"] for c in CHAPTERS["chapters"]]
    expect("the chapter titles", [c["title"] for c in found], titles[:len(found)])
    page.wait_text(CHAPTERS["chapters"][0]["title"])
    page.check_screen("chapters")


def add_workflow(page, receiver):
    """A webhook integration to the receiver and a workflow that sends every finalized meeting to it."""
    added = ok(call(page.driver, "upsert_integration", {"req": {
        "name": "Receiver", "enabled": True, "webhook_url": receiver.url("/hook"),
        "auth": {"type": "bearer", "token": HOOK_TOKEN}, "payloads": {"summary": True}}}), "upsert_integration")
    ok(call(page.driver, "workflow_upsert", {"req": {
        "id": "", "name": "Send finished meetings", "enabled": True, "trigger": "finalized",
        "condition": {"type": "all", "children": []},
        "actions": [{"type": "push_integration", "integration_id": added["id"]}], "created_at_unix_seconds": 0}}),
        "workflow_upsert")
    print(f"ok: a finalized meeting goes to {receiver.url('/hook')}")


@step("a workflow delivers the summary to the webhook receiver")
def check_workflow(page, session, receiver):
    def delivered():
        return [d for d in receiver.deliveries() if session in json.dumps(d["body"])] or None
    delivery = wait_for("the webhook delivery of the meeting", delivered, timeout_s=60)[0]
    expect("the webhook's credentials", delivery["authorization"], f"Bearer {HOOK_TOKEN}")
    if SUMMARY["tldr"] not in json.dumps(delivery["body"]):
        raise Failure(f"the webhook body lacks the summary: {json.dumps(delivery['body'])[:400]}")
    print(f"ok: the receiver got the meeting with its summary ({len(json.dumps(delivery['body']))} bytes)")


# --- 6. Library -------------------------------------------------------------------------------

def transcript_words(page, session):
    open_meeting(page, session)
    click_tab(page, "transcript")
    texts = wait_for("the transcript's lines", lambda: turn_texts(page) or None, timeout_s=30)
    words = [w for w in re.findall(r"[A-Za-z]{5,}", " ".join(texts))]
    if not words:
        raise Failure(f"the transcript holds no word to search for: {texts[:6]}")
    return words


@step("search finds the meeting by a word of its transcript")
def check_search(page, session, word):
    started = time.monotonic()
    found = ok(call(page.driver, "search_sessions", {"req": {"query": word}}), "search_sessions")
    FIGURES["search answer"] = f"{(time.monotonic() - started) * 1000:.0f} ms"
    print(f"figure: search answer {FIGURES['search answer']} for {json.dumps(word)}")
    if session not in json.dumps(found):
        raise Failure(f"searching {json.dumps(word)} does not find {session}: {json.dumps(found)[:400]}")


@step("the library's search box finds the meeting by the word")
def check_search_view(page, session, word):
    go(page, "search")
    page.wait_text("Every word has to match")
    set_input(page, SEARCH_BOX, word)
    # The hits shown before the answer for the word came may stand a moment, with no line of it.
    wait_for("a hit in a transcript for the word", lambda: page.js(
        "return !!document.querySelector('.search-hit__snippet[title=\"Open transcript\"]');"), timeout_s=30)
    page.check_screen("search")
    page.js("document.querySelector('.search-hit__snippet[title=\"Open transcript\"]').click();")
    wait_for("the hit opens the meeting", lambda: page.shown_session() == session,
        timeout_s=30)
    page.check_screen("search-opened")


@step("a library question is answered with a citation of the meeting")
def check_question(page, session, words):
    question = f"{QUESTION_MARK} about {' '.join(words[:6])}?"
    started = time.monotonic()
    answer = ok(call(page.driver, "qa_ask_stream", {"req": {"query": question}, "onToken": STREAM_CHANNEL}),
                "qa_ask_stream")
    FIGURES["question answer"] = f"{time.monotonic() - started:.2f} s"
    print(f"figure: question answer {FIGURES['question answer']}")
    if QUESTION_REPLY not in (answer.get("answer") or ""):
        raise Failure(f"the question's answer: {json.dumps(answer)[:400]}")
    cited = [c.get("session_id") for c in answer.get("citations", [])]
    if not cited or cited[0] != session:
        raise Failure(f"the first citation is not {session}: {cited}")
    print(f"ok: answered, citing {cited[:3]}")
    return answer


@step("the library question's citation opens the meeting")
def check_citation_opens(page, session):
    go(page, "search")
    page.wait_text("Every word has to match")
    set_input(page, SEARCH_BOX, f"{QUESTION_MARK}?")
    page.click("Ask")
    # The reply's "[1]" is drawn as a link to its source; the words before it are read.
    page.wait_text(QUESTION_REPLY.split(" [")[0], timeout_s=60)
    wait_for("the sources", lambda: page.js("return !!document.querySelector('.qa-citation button');"), timeout_s=60)
    page.check_screen("question-answered")
    page.js("document.querySelector('.qa-citation button').click();")
    wait_for("the cited meeting opens", lambda: page.shown_session() == session,
        timeout_s=30)
    page.check_screen("citation-opened")


@step("the in-meeting chat answers a question about the meeting")
def check_chat(page, session, provider):
    tail = " ".join(turn_texts(page)[-6:]) if turn_texts(page) else ""
    before = len(provider.of_kind("chat"))
    answer = ok(call(page.driver, "live_chat_send_stream", {"req": {
        "session_id": session, "user_text": f"{CHAT_MARK}?", "transcript_tail": tail, "tail_end_ms": 30000},
        "onToken": STREAM_CHANNEL}), "live_chat_send_stream")
    if CHAT_REPLY not in json.dumps(answer):
        raise Failure(f"the chat's answer: {json.dumps(answer)[:400]}")
    sent = provider.of_kind("chat")[before:]
    if not sent or CHAT_MARK not in sent[-1]["text"].lower():
        raise Failure("the provider did not get the chat question")
    loaded = ok(call(page.driver, "live_chat_load", {"sessionId": session}), "live_chat_load")
    if CHAT_REPLY not in json.dumps(loaded):
        raise Failure(f"the chat is not kept with the meeting: {json.dumps(loaded)[:400]}")
    print("ok: the in-meeting chat answered and kept the turn")


@step("the chat tab answers a question about the meeting")
def check_chat_view(page, session):
    open_meeting(page, session)
    click_tab(page, "chat")
    page.wait_text(CHAT_REPLY)
    page.check_screen("chat")


# --- 7. Split -----------------------------------------------------------------------------------

@step("the meeting splits at a transcript line into two sessions that both play")
def split_meeting(page, session):
    # The players built from here on are watched, so a failure to play says what each did.
    watch_player(page)
    before = {r.get("session_id") for r in ok(call(page.driver, "list_sessions", {}), "list_sessions")}
    open_meeting(page, session)
    click_tab(page, "transcript")
    texts = wait_for("the transcript's lines", lambda: turn_texts(page) or None, timeout_s=30)
    if len(texts) < 2:
        raise Failure(f"too few transcript lines to split: {texts}")
    cut = texts[len(texts) // 2 - 1]
    page.js("""
        const turn = [...document.querySelectorAll('.transcript-tab .turn-text')]
          .filter(t => t.lastChild && t.lastChild.textContent === arguments[0])[0].closest('.turn');
        turn.scrollIntoView({block: 'center'});
        const box = turn.getBoundingClientRect();
        turn.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,
          clientX: box.left + 10, clientY: box.top + 5}));""", cut)
    # The player the page has now: the split gives the meeting shorter audio and the page a new
    # player for it.
    page.js("const a = document.querySelector('.session-player audio'); if (a) a.dataset.e2eBeforeSplit = '1';")
    page.click("Split into new meeting")
    page.wait_text("Split into a new meeting at")
    page.click("Split here")
    page.wait_text("Split into a new meeting", timeout_s=60)
    after = wait_for("a second session", lambda: (lambda ids: ids - before or None)(
        {r.get("session_id") for r in ok(call(page.driver, "list_sessions", {}), "list_sessions")}), timeout_s=60)
    new_id = next(iter(after))
    for sid in (session, new_id):
        expect(f"{sid} has audio", ok(call(page.driver, "session_has_playback_audio", {"sessionId": sid}),
                                      "has audio") not in (False, None), True)
        if not speakers(page, sid):
            raise Failure(f"{sid} has no speakers after the split")
        open_meeting(page, sid)
        click_tab(page, "transcript")
        wait_for(f"{sid}'s transcript", lambda: turn_texts(page) or None, timeout_s=30)
        if sid == session:
            # The page took in the split: its player is the one built for the shorter audio. A
            # line pressed before that is pressed on a page about to be rebuilt.
            wait_for(f"{sid}'s player for the shorter audio", lambda: page.js(
                "const a = document.querySelector('.session-player audio');"
                "return !!a && !a.dataset.e2eBeforeSplit;"), timeout_s=30)
        # A line becomes a button that plays from it once the page knows the meeting's audio,
        # a moment after the text shows. The split's notice and other toasts sit over the page
        # for a while; the line is clicked where the user sees it, once nothing lies over it.
        wait_first_line_clear(page, "the split meeting")
        plays(page, sid)
    page.check_screen("split")
    return new_id


# --- 8. and 9. The second meeting, a kill during its summary ----------------------------------------

def record(page, pulse, title, tracks, live_checks=None):
    open_record_form(page, title)
    with room_noise(pulse):
        session = start_recording(page)
        with play_meeting(pulse, tracks) as players:
            if live_checks:
                live_checks(session)
            wait_played(players, timeout_s=tracks["seconds"] + 30)
        time.sleep(1.0)
        page.check_screen(f"recorded-{title.lower().replace(' ', '-')}")
        finish_recording(page)
    return session, time.monotonic()


@step("a second meeting names Alice by matching alone")
def check_alice_matched(page, session, enrolled_from):
    def alice():
        rows = speakers(page, session)
        named = [r for r in rows if r.get("display_name") == "Alice"]
        return named or None
    try:
        rows = wait_for("Alice is named in the second meeting", alice, timeout_s=60)
    except Failure:
        print("speakers:", json.dumps(speakers(page, session))[:1500])
        print("voiceprints:", json.dumps(ok(call(page.driver, "list_voiceprints", {}), "list_voiceprints"))[:800])
        # Whose voice the enrolled print holds: the first meeting's turns as it labelled them.
        first = ok(call(page.driver, "read_session", {"sessionId": enrolled_from}), "read_session")
        print(f"the transcript Alice was enrolled from:\n{(first or {}).get('transcript_md') or ''}"[:4000])
        # What the finalize did with the meeting's voices: capture, transcript, diarizer, match.
        told = re.compile(r"diariz|voiceprint|sample:|energy gate|promot|bled|transcrib|overflow|lost|supervisor")
        lines = log_lines(page.run)
        since = next((i for i, line in enumerate(lines) if session in line), len(lines))
        print("log of the meeting:\n  " + "\n  ".join(
            line[:300] for line in lines[since:] if session in line or told.search(line))[-12000:])
        raise
    # A label given by hand carries no match confidence; one given by a voiceprint match carries
    # the match's score and the voiceprint.
    prints = [p.get("id") for p in ok(call(page.driver, "list_voiceprints", {}), "list_voiceprints") or []
              if p.get("display_name") == "Alice"]
    if any(r.get("match_confidence") is None or r.get("voiceprint_id") not in prints for r in rows):
        raise Failure(f"Alice was not named by her voiceprint's match: {json.dumps(rows)}")
    print(f"ok: the second meeting names Alice by matching ({json.dumps(rows)})")


@step("the People filter finds Alice in every meeting her voice was recognised in")
def check_people_filter(page, sessions):
    """The meeting she was enrolled from and the one her voice was matched in: search by the
    person finds both, as many as the Voiceprints list counts for her voice."""
    alice = next(c for c in ok(call(page.driver, "list_contacts", {}), "list_contacts") or []
                 if c.get("display_name") == "Alice")
    hits = ok(call(page.driver, "search_sessions", {"req": {"contact_ids": [alice["id"]]}}), "search_sessions")
    found = {h.get("session_id") for h in hits or []}
    counted = [p.get("session_count") for p in ok(call(page.driver, "list_voiceprints", {}), "list_voiceprints") or []
               if p.get("display_name") == "Alice"]
    missing = [s for s in sessions if s not in found]
    if missing:
        raise Failure(f"the People filter for Alice misses {missing}: found {sorted(found)}, voiceprints count {counted}")
    print(f"ok: the People filter finds Alice in {sorted(found)} (her voiceprint counts {counted} meeting(s))")


def kill_tavik(tavik):
    pid = tavik_pid(tavik)
    if pid is None:
        raise Failure("the tavik process was not found")
    os.kill(pid, signal.SIGKILL)
    print(f"ok: killed tavik ({pid})")


@step("a second meeting's summary cut by a kill completes after the restart")
def second_meeting_through_a_kill(page, pulse, tavik, provider, second, first_session):
    """The second meeting: its summary is held by the provider while the application is killed,
    and completes after the restart. Answers the restarted page."""
    provider.hold_summaries.set()
    recording_from = time.monotonic()
    second_session, _ = record(page, pulse, SECOND_TITLE, second)
    follow_finalize(page, second_session, until="summarizing")
    check_alice_matched(page, second_session, first_session)
    check_people_filter(page, [first_session, second_session])
    wait_for("the summary request reaches the provider", lambda: [
        r for r in provider.of_kind("summary") if SECOND_TITLE in r["text"]] or
        len(provider.of_kind("summary")) > 1, timeout_s=60)
    kill_tavik(tavik)
    check_not_torn(tavik, "after the kill")
    # The launch's recovery takes up only sessions started over a minute ago (a younger one may
    # still be starting in another copy of the program); this meeting is shorter than that.
    time.sleep(max(0.0, ORPHAN_MIN_AGE_S + 2 - (time.monotonic() - recording_from)))
    page = restart(tavik, page)
    unlock(page)
    check_summary_after_kill(page, second_session, provider)
    return page


def check_summary_after_kill(page, session, provider):
    provider.hold_summaries.clear()
    started = time.monotonic()
    wait_for("the second meeting's summary", lambda: ok(call(page.driver, "summary_load", {"sessionId": session}),
                                                        "summary_load"), timeout_s=120, interval_s=0.5)
    print(f"ok: the summary completed {time.monotonic() - started:.1f} s after the restart's unlock")


@step("no file is torn and every session file is sealed")
def check_profile_sound(page, tavik):
    check_not_torn(tavik, "at the end")
    sessions = [r.get("session_id") for r in ok(call(page.driver, "list_sessions", {}), "list_sessions")]
    if not sessions:
        raise Failure("the library lists no session")
    for sid in sessions:
        check_sealed(tavik, sid)


def run(binary):
    tavik = TavikRun(binary)
    install_models(tavik)
    model_host = serve_model(tavik)
    first = make_two_remote_meeting(os.path.join(tavik.work, "speech-first"), rounds=4)
    second = make_alice_meeting(os.path.join(tavik.work, "speech-second"))
    provider = ChatProvider(API_KEY, replies=[(QUESTION_MARK, QUESTION_REPLY), (CHAT_MARK, CHAT_REPLY)]).start()
    feed = IcsFeed().start()
    receiver = WebhookReceiver().start()
    feed.add_event(TITLE, starts_in_s=120, minutes=30, attendees=ATTENDEES)
    started = time.monotonic()
    try:
        with PulseDaemon(tavik.env) as pulse, tavik:
            page = Page(tavik, tavik.open_app())
            first_run(page)
            set_passphrase(page)
            choose_provider(page, provider)
            add_workflow(page, receiver)
            check_model_listed(page)
            download_model(page, model_host)
            subscribe_feed(page, feed)
            live_names_on(page)

            with room_noise(pulse):
                session = record_from_reminder(page)
                if session is None:
                    open_record_form(page, TITLE)
                    session = start_recording(page)
                with play_meeting(pulse, first) as players:
                    check_captions(page)
                    check_live_names(page, session)
                    wait_played(players, timeout_s=first["seconds"] + 30)
                time.sleep(1.0)
                page.check_screen("recorded")
                finish_recording(page)
            stopped_at = time.monotonic()
            labelled = {}

            def at_label_gate():
                if not labelled:
                    labelled["done"] = True
                    label_and_enrol(page, session)

            finalize_first(page, session, stopped_at, at_label_gate)
            check_three_speakers(page, session)
            if not labelled:
                label_and_enrol(page, session)
            check_participants_view(page, session)
            check_summary(page, session)
            check_chapters(page, session)
            check_workflow(page, session, receiver)

            words = transcript_words(page, session)
            check_search(page, session, words[len(words) // 2])
            check_search_view(page, session, words[len(words) // 2])
            check_question(page, session, words)
            check_citation_opens(page, session)
            open_meeting(page, session)
            click_tab(page, "transcript")
            check_chat(page, session, provider)
            check_chat_view(page, session)
            split_meeting(page, session)

            page = second_meeting_through_a_kill(page, pulse, tavik, provider, second, session) or page
            check_profile_sound(page, tavik)
            print(f"figures: {json.dumps(FIGURES)}; whole test {time.monotonic() - started:.0f} s")
            return 0
    finally:
        provider.stop()
        feed.stop()
        receiver.stop()
        model_host.stop()


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of a whole meeting in the real application (tavik under Xvfb through
WebKitWebDriver, a private PulseAudio daemon, a generated Whisper model, a fresh temporary
profile), as a person meets it:

1. first run: terms, consent, the wizard, the recovery words; a passphrase is set;
2. the record view with the virtual microphone; record while espeak-ng speech plays into
   the microphone and another voice into the system audio, the two overlapping for 5 s and
   then both pausing;
3. captions appear while it records (the generated model writes nonsense words: lines),
   stamped with the time their speech was said (the speech starts seconds in);
4. stop: the stop returns within 2 s of closing the last chunk (the live recognition ends
   on the stop); the meeting's page is opened while it finishes; the finalize tracker
   reaches done without further clicks and that page plays the meeting at once, without
   being opened again; the library lists the meeting with its duration;
5. crash: a second recording, the process killed after 20 s; no file of the profile is
   torn; start again at once, unlock: the session page of the meeting shows both speakers'
   turns in time order; a transcript line plays the audio from its time and another seeks
   back; in this same run, once the crashed recording is a minute old (launch recovery
   leaves a younger one alone: its recorder may still be starting), it is recovered,
   finalized and listed with at least 19 s of audio, its page (open meanwhile) gets its
   player and its interrupted badge goes; still no file is torn;
   while it waits for its recovery (its first minute), its page offers nothing that needs its
   audio, transcript or summary (Regen. Transcript, Regen. Summary, Send To…, Export .md, the
   audio exports, a pasted summary, the chat's Send), each saying it waits for the recovery,
   and a transcription (and the stamp the page sends after one) sent anyway is refused with
   that reason and finishes nothing: the recovery still finishes it with its audio;
6. a third recording killed the moment its manifest is on disk: in its first minute its page
   offers nothing that needs audio and a transcription sent anyway is refused; once its minute
   is over it is finished as a meeting with no audio, keeping its title;
7. quit, start again, unlock: both meetings are still there, finished, and every file of
   the meeting's folder is sealed.

The start right after the crash comes within the crashed recording's first minute, so that
launch recovery passes it over at first and must look at it again in the same run. The
meeting is about 25 s of speech rather than a minute, so the whole test stays within a few
minutes. Steps whose back end is not part of
the application yet are listed in PENDING with the reason and skipped (TAVIK_E2E_ALL=1
runs them anyway). With TAVIK_E2E_SHOTS set to a folder a PNG of every state is saved
there.

Usage: meeting_test.py <path of tavik>
"""

import datetime
import json
import os
import re
import signal
import sys
import time

from meeting_audio import make_meeting, play_meeting, wait_played
from page_library_test import MENU_ITEMS_SCRIPT, click_tab, open_row, user_click
from page_record_test import select_microphone, snapshot_state
from page_startup_test import PASSPHRASE, Page, first_run
from pending_steps import pending_steps
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for

DEADLINE_S = 840
TITLE = "Quarterly planning"
# The meeting's speech starts this long into the recording, so that a caption stamped at its
# window's first sample (00:00:00) shows.
LEAD_S = 4.0
# A stop returns this soon after the recorder closed the last chunk at most.
STOP_LIMIT_S = 2.0
CRASH_TITLE = "Budget call"
CRASH_AFTER_S = 20
KILLED_START_TITLE = "Stand-up"
# What the page says of an action it does not offer while a crashed recording waits for its
# recovery, and what a command sent anyway answers.
WAITING_TEXT = ("This recording stopped before Tavik could finish it. Tavik is checking what was kept; "
                "this is offered once that is done.")
WAITING_ANSWER = ("This recording stopped before Tavik could finish it. Tavik is checking what was kept; "
                  "try again once that is done.")
# The answer once the recovery has the session queued or running.
PROCESSING_ANSWER = "This recording is still being processed."
NOT_OFFERED_WHILE_WAITING = ("↻ Regen. Transcript", "↻ Regen. Summary ◂", "↗ Send To… ◂", "⇩ Export .md",
                             "⇩ Export audio (.opus)", "⇩ Export audio (.wav)")
# The first bytes of a sealed stream, a sealed envelope and a sealed line file.
SEALED_MAGICS = (b"TSS1", b"TSE1", b"TSR1")
LINE_FILE_MAGIC = b"TSR1"
LINE_FILE_HEADER = b"TSR1 1\n"
# The session's key file holds its key wrapped under the content key; it is read before
# anything can be unsealed, so it is a plain record.
SESSION_KEY_FILE = "key.json"

# Steps whose back end has not landed in the application yet, with why. They are skipped
# until the reason is gone; the entry is removed when the step passes.
PENDING = {}


step = pending_steps(PENDING)


def ok_of(answer, label):
    if not isinstance(answer, dict) or "ok" not in answer:
        raise Failure(f"{label}: {json.dumps(answer)[:400]}")
    return answer["ok"]


def set_passphrase(page):
    """Settings -> add a passphrase (the good one; the refusals are the start-up test's)."""
    page.click("Settings")
    page.click("Display")
    wait_for("the settings page", lambda: page.js(
        "return !!document.querySelector('[role=switch][aria-label=\"Nerd Mode\"]');"))
    page.js("const s = document.querySelector('[role=switch][aria-label=\"Nerd Mode\"]');"
            "if (s && s.getAttribute('aria-checked') !== 'true') s.click();")
    page.click("Profile")
    page.click("Add a passphrase…")
    page.type_into("New passphrase", PASSPHRASE)
    page.type_into("Confirm passphrase", PASSPHRASE)
    page.click("Add passphrase")
    page.wait_text("✓ Passphrase added — Tavik will ask for it on next launch.", timeout_s=60)
    page.check_screen("passphrase-added")


def restart(tavik, page):
    """Quits tavik and starts it again on the same profile; the screenshots go on counting."""
    tavik.quit_app()
    shots = page.count
    page = Page(tavik, tavik.open_app())
    page.count = shots
    return page


def unlock(page):
    page.wait_phase("unlock")
    page.js("document.getElementById('unlock-passphrase').focus();")
    page.driver.press(PASSPHRASE, "\ue007")
    page.wait_phase("main")
    page.check_screen("unlocked")


def open_record_form(page, title):
    page.click("Record")
    page.wait_text("New recording")
    select_microphone(page, "VirtualMic")
    page.type_into("Meeting title", title)


def start_recording(page):
    page.click("● Start recording")
    page.wait_text("❚❚ Pause recording", timeout_s=45)
    expect("the recording runs", snapshot_state(page), "recording")
    return ok_of(call(page.driver, "recording_snapshot", {}), "recording_snapshot")["session_id"]


def caption_lines(page):
    return page.js("""
        return [...document.querySelectorAll('.notebook__transcript .turn')]
          .filter(t => !t.classList.contains('turn--pause') && !t.classList.contains('turn--pending'))
          .map(t => t.textContent.trim()).filter(Boolean);""")


@step("captions appear while recording")
def check_captions(page):
    # The speech starts LEAD_S into the recording, and on a busy machine a decode of the
    # generated model takes many seconds.
    lines = wait_for("captions appear", lambda: caption_lines(page), timeout_s=90)
    print(f"captions: {lines[:4]}")
    page.check_screen("captions")


def caption_times(page):
    """The times the final caption lines are stamped with, in seconds."""
    stamps = page.js("""
        return [...document.querySelectorAll('.notebook__transcript .turn .turn-ts')]
          .map(t => t.textContent.trim()).filter(Boolean);""")
    return [seconds_of(ts) for ts in stamps]


@step("caption lines carry the times their speech was said")
def check_caption_times(page, speech_from_s, recorded_s):
    """No final caption is stamped before the speech began (the recording's first seconds are
    room noise) nor after the time recorded so far."""
    times = wait_for("stamped caption lines", lambda: caption_times(page), timeout_s=60)
    print(f"caption times: {times[:8]} (speech from {speech_from_s:.1f} s, {recorded_s():.1f} s recorded)")
    if min(times) < int(speech_from_s) - 1:
        raise Failure(f"a caption is stamped at {min(times)} s, before the speech began at {speech_from_s:.1f} s: "
                      f"{times}")
    latest = recorded_s()
    if max(times) > latest + 1:
        raise Failure(f"a caption is stamped at {max(times)} s, after the {latest:.1f} s recorded: {times}")


def finish_recording(page):
    page.click("❚❚ Pause recording")
    page.wait_text("✦ Finish & summarize")
    page.click("✦ Finish & summarize")
    wait_for("the recording stops", lambda: snapshot_state(page) in ("idle", None), timeout_s=60)


def log_lines(tavik):
    logs = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "logs")
    lines = []
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
            lines.extend(f.read().splitlines())
    return lines


def line_time(line):
    """The local time a day-log line was written ("2026-01-02T10:11:12.345 [INFO  ...")."""
    return datetime.datetime.strptime(line.split(" ", 1)[0], "%Y-%m-%dT%H:%M:%S.%f")


@step("a stop returns within 2 s of closing the last chunk")
def check_stop_time(tavik, session):
    stopped = wait_for("the stop's log line", lambda: [
        line for line in log_lines(tavik) if "recording: stopped after " in line and session in line], timeout_s=30)
    closed = [line for line in log_lines(tavik) if "recorder: stop: the last chunk is closed" in line]
    if not closed:
        raise Failure("the log does not say when the stop closed the last chunk")
    took = (line_time(stopped[-1]) - line_time(closed[-1])).total_seconds()
    print(f"stop: {took:.2f} s from the last chunk closed to the stop's return")
    if not 0 <= took <= STOP_LIMIT_S:
        raise Failure(f"the stop took {took:.2f} s after the last chunk was closed (at most {STOP_LIMIT_S} s)")
    for text in ("track tasks still running after", "an engine session did not end in time"):
        check_log_lacks(tavik, text)


def finalize_stage(page, session):
    answer = call(page.driver, "read_finalize_status", {"sessionId": session})
    status = answer.get("ok") if isinstance(answer, dict) else None
    return (status or {}).get("stage")


@step("the finalize tracker reaches done")
def follow_finalize(page, session):
    stages = []

    def done():
        stage = finalize_stage(page, session)
        if stage and (not stages or stages[-1] != stage):
            stages.append(stage)
        if stage in ("failed", "error", "interrupted"):
            raise Failure(f"the finalize of {session} ended {stage} after {stages}")
        return stage == "done"

    wait_for("the finalize reaches done", done, timeout_s=240, interval_s=0.5)
    print(f"finalize stages: {stages}")
    page.check_screen("finalized")


def record_and_finish(page, pulse, title, tracks):
    """A meeting of `tracks` recorded under `title` from the record form, finished and finalized;
    its session id."""
    open_record_form(page, title)
    session = start_recording(page)
    with play_meeting(pulse, tracks) as players:
        wait_played(players, timeout_s=tracks["seconds"] + 30)
    finish_recording(page)
    follow_finalize(page, session)
    return session


def check_log_lacks(tavik, text):
    """The day log of the profile does not hold `text`."""
    logs = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "logs")
    for name in os.listdir(logs):
        with open(os.path.join(logs, name), encoding="utf-8", errors="replace") as f:
            if text in f.read():
                raise Failure(f"the log {name} says {json.dumps(text)}")
    print(f"ok: the log does not say {json.dumps(text)}")


def session_row(page, session):
    rows = ok_of(call(page.driver, "list_sessions", {}), "list_sessions") or []
    found = [row for row in rows if row.get("session_id", row.get("id")) == session]
    return found[0] if found else None


@step("the library lists the meeting with its duration")
def check_listed(page, session, title, min_seconds):
    last = {}

    def listed():
        last["row"] = session_row(page, session)
        return last["row"] and (last["row"].get("duration_seconds") or 0) >= min_seconds

    try:
        wait_for("the meeting is in the library", listed, timeout_s=30, interval_s=0.5)
    except Failure:
        raise Failure(f"the library lists {session} as {json.dumps(last['row'])}, wanted {min_seconds} s or more")
    row = last["row"]
    expect("the library row's title", row.get("title"), title)
    print(f"ok: {session} is listed with {row['duration_seconds']} s")
    return row


@step("the library view shows the meeting")
def check_library_view(page, session):
    page.click("Library")
    wait_for("the library view shows the row", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session='${arguments[0]}']`)", session), timeout_s=30)
    page.check_screen("library")


def transcript_turns(page):
    return page.js("""
        return [...document.querySelectorAll('.transcript-tab .turn')].map(t => ({
          side: ['me', 'them'].find(s => t.classList.contains(s)) || null,
          ts: (t.querySelector('.turn-ts') || {}).textContent || null,
          text: (t.querySelector('.turn-text') || t).textContent.trim(),
        }));""")


def seconds_of(ts):
    value = 0
    for part in ts.split(":"):
        value = value * 60 + int(part)
    return value


@step("the session page shows both speakers' turns in time order")
def check_session_page(page, session):
    open_row(page, session)
    click_tab(page, "transcript")
    turns = wait_for("the transcript's turns", lambda: [t for t in transcript_turns(page) if t["ts"]],
                     timeout_s=30)
    sides = {t["side"] for t in turns}
    if not {"me", "them"} <= sides:
        raise Failure(f"the transcript holds the sides {sides}, wanted both speakers: {turns[:6]}")
    times = [seconds_of(t["ts"]) for t in turns]
    expect("the turns are in time order", times, sorted(times))
    page.check_screen("session-page")


def audio_time(page):
    return page.js("const a = document.querySelector('.session-player audio'); return a ? a.currentTime : null;")


def click_line(page, index):
    """Clicks the transcript's timed line at `index` as the user would; returns its time in seconds."""
    ts = page.js("""
        const lines = [...document.querySelectorAll('.transcript-tab button.turn')];
        const line = lines.at(arguments[0]);
        document.querySelectorAll('[data-e2e-seek]').forEach(l => delete l.dataset.e2eSeek);
        line.scrollIntoView({block: 'center'});
        line.dataset.e2eSeek = '1';
        return line.querySelector('.turn-ts').textContent;""", index)
    # A trusted click: the web view plays sound only after a user gesture.
    user_click(page, "[data-e2e-seek]")
    return seconds_of(ts)


def player_ready(page):
    return page.js(
        "const a = document.querySelector('.session-player audio'); return !!a && a.readyState >= 1 && a.duration > 0;")


@step("the audio plays and a transcript line seeks it")
def check_playback(page, plays_within_s=20):
    wait_for("the player has the audio", lambda: player_ready(page), timeout_s=30)
    # The last line with two seconds of audio after it: a line that starts in the
    # recording's last moment would reach the end before it could be seen playing on.
    duration = page.js("return document.querySelector('.session-player audio').duration;")
    starts = [seconds_of(ts) for ts in page.js(
        "return [...document.querySelectorAll('.transcript-tab button.turn .turn-ts')].map(t => t.textContent);")]
    late = [i for i, start in enumerate(starts) if start <= duration - 2]
    last = click_line(page, late[-1] if late else 0)
    wait_for(f"the last line seeks the player to {last} s", lambda: abs((audio_time(page) or 0) - last) < 1.5)
    start = audio_time(page)
    wait_for("the audio plays on", lambda: audio_time(page) > start + 0.5, timeout_s=plays_within_s)
    print(f"ok: played from {start:.2f} s to {audio_time(page):.2f} s")
    page.check_screen("playback")
    first = click_line(page, 0)
    wait_for(f"the first line seeks the player back to {first} s", lambda: abs((audio_time(page) or 0) - first) < 1.5)
    page.js("document.querySelector('.session-player audio').pause();")


def open_while_finishing(page, session):
    """Opens the meeting's page while its finalize still runs."""
    page.click("Library")
    wait_for("the finishing meeting's row", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session='${arguments[0]}']`)", session), timeout_s=30)
    open_row(page, session)
    stage = finalize_stage(page, session)
    print(f"ok: the meeting's page is open at the finalize stage {stage}")


@step("the page that was open while the meeting finished plays it")
def check_playback_after_finish(page, session):
    # Still the same page: nothing was reopened since the finalize ended.
    expect("the meeting's page is still open", page.shown_session(), session)
    click_tab(page, "transcript")
    wait_for("the transcript's timed lines", lambda: page.js(
        "return document.querySelectorAll('.transcript-tab button.turn').length;") > 1, timeout_s=30)
    # Playback starts at once, not after seconds of a frozen clock.
    check_playback(page, plays_within_s=6)


def session_folder(tavik, session):
    return os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "sessions", session)


@step("the session folder's files are all sealed")
def check_sealed(tavik, session):
    folder = session_folder(tavik, session)
    plain = []
    count = 0
    for root, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except FileNotFoundError:
                # A temporary file renamed over its target between the
                # listing and the read; the target is read in its place.
                if ".tmp" not in name:
                    raise
                continue
            head = data[:4]
            count += 1
            if os.path.relpath(path, folder) == SESSION_KEY_FILE:
                if "wrapped_b64" not in json.loads(data.decode()):
                    plain.append(f"{SESSION_KEY_FILE} holds no wrapped key")
            elif head not in SEALED_MAGICS:
                plain.append(f"{os.path.relpath(path, folder)} starts {head!r}")
    if count == 0:
        raise Failure(f"the session folder {folder} holds no file")
    if plain:
        raise Failure("session files that are not sealed: " + "; ".join(plain))
    print(f"ok: {count} files of {session} are sealed")


def tavik_pid(tavik):
    """The process id of the tavik that runs on this test's profile."""
    profile = ("TAVIK_PROFILE_DIR=" + tavik.env["TAVIK_PROFILE_DIR"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != tavik.binary:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if profile in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def report_peak_memory(tavik):
    """Prints the application's peak resident memory so far (its web page runs in a process
    of WebKit's own and is not counted)."""
    pid = tavik_pid(tavik)
    with open(f"/proc/{pid}/status") as f:
        peak = next((line.split()[1] for line in f if line.startswith("VmHWM:")), "0")
    print(f"tavik peak resident memory after recording: {int(peak) // 1024} MB")


def torn_files(profile):
    """Files of the profile that a crash left half written: an empty record, a JSON record
    that does not parse, a sealed file shorter than its header."""
    torn = []
    for root, _dirs, files in os.walk(profile):
        if os.path.relpath(root, profile).split(os.sep)[0] in ("webview", "logs"):
            continue
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, profile)
            with open(path, "rb") as f:
                data = f.read()
            if data[:4] == LINE_FILE_MAGIC:
                # A sealed line file is its header line and whole records: one that holds only its
                # header (killed before its first record) is whole, and a record cut off at its end
                # is a crash's, which its reader passes over.
                if not data.startswith(LINE_FILE_HEADER):
                    torn.append(f"{rel}: sealed line file header cut off ({len(data)} bytes)")
            elif data[:4] in SEALED_MAGICS:
                if len(data) < 24:
                    torn.append(f"{rel}: sealed header cut off ({len(data)} bytes)")
            elif name.endswith(".json"):
                try:
                    json.loads(data.decode())
                except (UnicodeDecodeError, ValueError) as e:
                    torn.append(f"{rel}: {e}")
    return torn


def crash_recording(tavik, pulse, page, tracks_folder):
    """A second recording, the process killed in the middle of it; returns the session id and
    when it started (unix seconds)."""
    open_record_form(page, CRASH_TITLE)
    tracks = make_meeting(tracks_folder, overlap_s=3.0, pause_s=2.0)
    started = time.time()
    session = start_recording(page)
    with play_meeting(pulse, tracks):
        time.sleep(CRASH_AFTER_S)
        pid = tavik_pid(tavik)
        if pid is None:
            raise Failure("the tavik process was not found")
        os.kill(pid, signal.SIGKILL)
        print(f"ok: killed tavik ({pid}) {CRASH_AFTER_S} s into the recording {session}")
    check_not_torn(tavik, "after the crash")
    return session, started


def check_not_torn(tavik, when):
    torn = torn_files(tavik.env["TAVIK_PROFILE_DIR"])
    if torn:
        raise Failure(f"torn files {when}: " + "; ".join(torn))
    print(f"ok: no file of the profile is torn {when}")


def row_badged(page, session):
    return page.js("""
        const row = document.querySelector(`.session-row[data-session="${arguments[0]}"]`);
        return row ? !!row.querySelector('.session-row__badge') : null;""", session)


def check_waiting_banner(page, session):
    """Before its recovery has finished it, the crashed recording's live transcript says that it
    is to be recovered, or, once the recovery has it, that it is being finalized."""
    click_tab(page, "transcript")
    title = wait_for("the live transcript's banner", lambda: page.js(
        "const t = document.querySelector('.live-off-card--banner .live-off-card__title');"
        "return t ? t.textContent : null;"), timeout_s=30, interval_s=0.2)
    row = session_row(page, session)
    if row and row.get("finalized_at_unix_seconds"):
        print(f"the recovery finished before the banner was read ({title!r})")
        return
    wanted = {"awaiting-recovery": "Live transcript \u2014 to be recovered",
              "finalizing": "Live transcript \u2014 finalizing\u2026"}
    state = session_state(page, session)
    if state not in wanted:
        print(f"the recovery finished before the banner was read ({title!r}, {state})")
        return
    if title not in wanted.values():
        raise Failure(f"the banner of the recording waiting for its recovery reads {title!r}")
    print(f"ok: the banner of the recording waiting for its recovery ({state}) reads {title!r}")
    # Its caption lines keep the times they showed live.
    stamps = page.js("return [...document.querySelectorAll('.transcript-tab .turn')]"
                     ".map(t => { const ts = t.querySelector('.turn-ts'); return ts ? ts.textContent : null; });")
    if not stamps or any(ts is None or not re.fullmatch(r"\d\d:\d\d:\d\d", ts) for ts in stamps):
        raise Failure(f"the crashed recording's caption lines lost their times: {stamps}")
    print(f"ok: the crashed recording's caption lines keep their times: {stamps[:6]}")


def menu_items(page):
    page.click("Action ▾")
    items = wait_for("the action menu", lambda: page.js(MENU_ITEMS_SCRIPT))
    page.click("Action ▾")
    return items


def session_state(page, session):
    return (ok_of(call(page.driver, "read_session", {"sessionId": session}), "read_session") or {}).get("state")


def refusal_text(answer):
    """The friendly text of a refused command, or what it answered instead."""
    if isinstance(answer, dict) and isinstance(answer.get("err"), dict):
        return answer["err"].get("friendly")
    return json.dumps(answer)[:300]


def send_anyway(page, session):
    """A transcription and the stamp the page sends after one, as another caller would send them:
    each is refused for the recovery, and the session stays unfinished."""
    for cmd, args in (("transcribe", {"req": {"session_id": session}}), ("mark_session_complete", {"sessionId": session})):
        said = refusal_text(call(page.driver, cmd, args))
        if said not in (WAITING_ANSWER, PROCESSING_ANSWER):
            raise Failure(f"{cmd} sent during the recovery's wait answered {said!r}")
        print(f"ok: {cmd} sent anyway is refused: {said!r}")
    row = session_row(page, session)
    if row and row.get("finalized_at_unix_seconds"):
        raise Failure(f"a command sent during the recovery's wait finished {session}: {json.dumps(row)}")
    print(f"ok: {session} is still unfinished")


def check_nothing_offered_while_waiting(page, session, started):
    """The page of a crashed recording in its first minute: every action that needs its audio,
    transcript or summary says it waits for the recovery; the summary tab offers no pasted
    summary and the chat no Send. Returns False when the recovery already had it."""
    open_row(page, session)
    state = session_state(page, session)
    print(f"the page of {session} is open {time.time() - started:.1f} s after it began; it is {state}")
    in_minute = time.time() - started < 55
    if state != "awaiting-recovery" and not in_minute:
        return False
    items = menu_items(page)
    for label in NOT_OFFERED_WHILE_WAITING:
        expect(f"{label} waits for the recovery", (items[label]["disabled"], items[label]["title"]), (True, WAITING_TEXT))
    expect("Delete recording… is still offered", items["✕ Delete recording…"]["disabled"], False)
    click_tab(page, "summary")
    expect("the summary tab offers no pasted summary",
           page.js("return !!document.querySelector('textarea.summary-edit') || !!document.querySelector('.summary-panel--paste');"),
           False)
    page.wait_text(WAITING_TEXT)
    click_tab(page, "chat")
    expect("the chat's Send waits for the recovery", page.js("""
        const send = [...document.querySelectorAll('.chat-input button')].find(b => b.textContent.trim() === 'Send');
        return send ? [send.disabled, send.title] : null;"""), [True, WAITING_TEXT])
    expect("the back end says it waits for its recovery", session_state(page, session), "awaiting-recovery")
    page.check_screen("waiting-for-recovery")
    return True


@step("while a crashed recording waits for its recovery nothing that needs it is offered, and a transcription sent anyway finishes nothing")
def check_waiting_for_recovery(page, session, started):
    check_nothing_offered_while_waiting(page, session, started)
    send_anyway(page, session)


@step("a crashed recording is recovered, finalized and listed in the run that started after the crash")
def check_recovered(tavik, page, session, crash_started):
    # This run started within the crashed recording's first minute: the recovery comes later in it.
    print(f"the crashed recording is {time.time() - crash_started:.0f} s old")
    # Its page is open while the recovery finishes it: the page gets its player by itself.
    check_library_view(page, session)
    open_row(page, session)
    print(f"ok: the crashed recording's page is open (interrupted badge: {row_badged(page, session)})")
    check_waiting_banner(page, session)
    last = {}

    def finalized():
        last["row"] = session_row(page, session)
        return last["row"] if last["row"] and last["row"].get("finalized_at_unix_seconds") else None

    try:
        row = wait_for("the crashed recording is finalized", finalized, timeout_s=240, interval_s=0.5)
    except Failure:
        raise Failure(f"the library lists the crashed recording as {json.dumps(last.get('row'))}")
    seconds = row.get("duration_seconds") or 0
    if seconds < CRASH_AFTER_S - 1:
        raise Failure(f"the recovered recording lists {seconds} s, wanted at least {CRASH_AFTER_S - 1}")
    expect("the recovered recording's title", row.get("title"), CRASH_TITLE)
    expect("the recovered recording has a transcript", row.get("has_transcript"), True)
    print(f"ok: {session} is recovered and listed with {seconds} s")
    wait_for("the open page gets the recovered audio", lambda: player_ready(page), timeout_s=30)
    print("ok: the recovered recording plays on the page that was open")
    check_not_torn(tavik, "after the recovery")
    # The interrupted badge follows the session: gone once the recovery finished it.
    wait_for("the interrupted badge goes", lambda: row_badged(page, session) is False, timeout_s=30)
    print("ok: the finished recording has no interrupted badge")
    # Finished, it offers again what waited for the recovery.
    wait_for("the page knows the meeting is finished", lambda: session_state(page, session) == "finished", timeout_s=30)
    items = wait_for("Regen. Transcript offered again",
                     lambda: (lambda i: i if not i["↻ Regen. Transcript"]["disabled"] else None)(menu_items(page)),
                     timeout_s=30)
    expect("Export .md is offered again", items["⇩ Export .md"]["disabled"], False)
    page.check_screen("recovered")


def session_folders(tavik):
    sessions = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "sessions")
    return set(os.listdir(sessions)) if os.path.isdir(sessions) else set()


def kill_at_start(tavik, page):
    """A recording killed the moment its manifest is on disk, before its first audio; returns the
    session id and when it began."""
    open_record_form(page, KILLED_START_TITLE)
    before = session_folders(tavik)
    pid = tavik_pid(tavik)
    if pid is None:
        raise Failure("the tavik process was not found")
    started = time.time()
    page.js("setTimeout(() => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === '● Start recording').click(), 0);")
    sessions = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "sessions")

    def manifest_written():
        for name in session_folders(tavik) - before:
            if os.path.exists(os.path.join(sessions, name, "manifest.json")):
                return name
        return None

    session = wait_for("the new recording's manifest", manifest_written, timeout_s=30, interval_s=0.002)
    os.kill(pid, signal.SIGKILL)
    print(f"ok: killed tavik ({pid}) {time.time() - started:.2f} s after the start was pressed, as {session}'s manifest appeared")
    return session, started


@step("a recording killed at its start is finished without audio once its minute is over, and a transcription sent in the minute finishes nothing")
def check_killed_start(tavik, page):
    session, started = kill_at_start(tavik, page)
    check_not_torn(tavik, "after the kill at the start")
    page = restart(tavik, page)
    unlock(page)
    check_library_view(page, session)
    if check_nothing_offered_while_waiting(page, session, started):
        send_anyway(page, session)
    last = {}

    def finished_without_audio():
        last["row"] = session_row(page, session)
        status = ok_of(call(page.driver, "read_finalize_status", {"sessionId": session}), "read_finalize_status")
        last["status"] = status
        return bool(last["row"] and last["row"].get("finalized_at_unix_seconds") and status
                    and status.get("message") == "no audio was recorded")

    try:
        wait_for("the no-audio verdict", finished_without_audio, timeout_s=180, interval_s=0.5)
    except Failure:
        raise Failure(f"the killed start ends as {json.dumps(last)}")
    print(f"ok: {session} is finished without audio {time.time() - started:.1f} s after it began")
    expect("the meeting without audio keeps its title", last["row"].get("title"), KILLED_START_TITLE)
    # The open page learns it by itself.
    click_tab(page, "summary")
    page.wait_text("No audio was recorded", timeout_s=30)
    expect("the page knows the meeting has no audio", session_state(page, session), "no-audio")
    check_not_torn(tavik, "after the no-audio verdict")
    page.check_screen("killed-start")
    return page


def run(binary):
    tavik = TavikRun(binary)
    tavik.install_generated_whisper_model()
    tracks = make_meeting(os.path.join(tavik.work, "speech"), lead_s=LEAD_S)
    min_seconds = int(tracks["seconds"]) - 2
    with PulseDaemon(tavik.env) as pulse, tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        set_passphrase(page)

        # The meeting, recorded, stopped and finalized.
        open_record_form(page, TITLE)
        session = start_recording(page)
        recording_since = time.time()
        with play_meeting(pulse, tracks) as players:
            speech_from_s = time.time() - recording_since + tracks["mic_at"]
            check_captions(page)
            wait_played(players, timeout_s=tracks["seconds"] + 30)
            check_caption_times(page, speech_from_s, lambda: time.time() - recording_since)
        report_peak_memory(tavik)
        page.check_screen("recorded")
        finish_recording(page)
        check_stop_time(tavik, session)
        open_while_finishing(page, session)
        follow_finalize(page, session)
        check_playback_after_finish(page, session)
        # The finalize's steps that must not run at lowered priority had their runner.
        check_log_lacks(tavik, "normal-priority runner not started")
        check_listed(page, session, TITLE, min_seconds)
        check_library_view(page, session)

        # A second recording, killed in the middle. The start right after the crash shows the
        # meeting's page, and recovers the crashed recording once it is a minute old.
        crashed, crash_started = crash_recording(tavik, pulse, page, os.path.join(tavik.work, "speech-crash"))
        page = restart(tavik, page)
        unlock(page)
        print(f"unlocked {time.time() - crash_started:.0f} s after the crashed recording began")
        # First, while the crashed recording is still in its minute.
        check_library_view(page, crashed)
        check_waiting_for_recovery(page, crashed, crash_started)
        check_listed(page, session, TITLE, min_seconds)
        check_library_view(page, session)
        check_session_page(page, session)
        check_playback(page)
        check_recovered(tavik, page, crashed, crash_started)

        # A third recording, killed as it starts: its start holds no audio.
        page = check_killed_start(tavik, page) or page

        # Quit, start again, unlock: both meetings are still there, the meeting's files sealed.
        page = restart(tavik, page)
        unlock(page)
        check_listed(page, session, TITLE, min_seconds)
        check_listed(page, crashed, CRASH_TITLE, CRASH_AFTER_S - 1)
        check_library_view(page, session)
        check_sealed(tavik, session)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

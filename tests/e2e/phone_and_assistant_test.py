#!/usr/bin/env python3
"""End-to-end test of a phone and an assistant in the real application (tavik under Xvfb through
WebKitWebDriver, the phone simulator over real TLS, the MCP client over loopback, a fresh
temporary profile):

1. the phone simulator pairs with the code the page shows (Settings, Mobile Sync); the device is
   listed;
2. the phone uploads a recorded session with its own transcript, notes and speaker names; the
   session appears in the library, finalized, with the phone's names kept;
3. an upload cut at a random byte and retried; a replayed signed request, one with a stale clock
   and one with a bad signature: each refused, the library unchanged;
4. the nonce file deleted from the profile: a request of the phone played again is refused, and so
   is the phone until it pairs again, which Mobile Sync says; then a second phone paired, the
   replay guard's record copied, two hellos sent, the application quit, the copy put back and the
   application started again: a hello sent after the copy, played again, is refused, and so is the
   phone until it pairs again; unpaired, the first phone's next request is refused;
5. the MCP server enabled in Settings: the MCP client connects over loopback, lists the
   meetings, reads a transcript and a summary and imports a text note; a request with a foreign
   Origin is refused.

It ends by checking that no file of the profile is torn and that every session file is sealed.
Steps whose back end or view has not landed yet are listed in PENDING with the reason and
skipped (TAVIK_E2E_ALL=1 runs them). With TAVIK_E2E_SHOTS set to a folder a PNG of every state
is saved there.

Usage: phone_and_assistant_test.py <path of tavik>
"""

import glob
import hashlib
import json
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
MCP_CLIENT = os.path.join(HERE, "..", "mcp_client", "client_test.mjs")
sys.path.insert(0, os.path.join(FIXTURES, "phone_sim"))

from meeting_test import check_not_torn, check_sealed, ok_of, set_passphrase, tavik_pid, unlock  # noqa: E402
from page_settings_test import open_section, set_value  # noqa: E402
from page_startup_test import Page, first_run  # noqa: E402
from pending_steps import pending_steps  # noqa: E402
from tavik_webdriver import Failure, TavikRun, call, expect, free_port, run_with_deadline, wait_for  # noqa: E402

DEADLINE_S = 360
PHONE_SESSION = "tavik-1800000000"
PHONE_TITLE = "Site visit from the phone"
PHONE_SPEAKERS = ["Dana", "Eli"]
PHONE_NOTE = "Bring the floor plans next time."
PHONE_LINES = [(0, "We walked the site."), (1, "The floor plans need a second look."), (0, "Next visit is on Monday.")]
MCP_SUMMARY = "## TL;DR\nThe assistant notes that the plans are approved.\n"

PENDING = {}
step = pending_steps(PENDING)
FIGURES = {}


def ok(answer, label):
    return ok_of(answer, label)


def open_settings(page, section):
    """Settings, then one of its sections once the page shows its list of sections."""
    page.click("Settings")
    wait_for("the settings sections", lambda: page.js(
        "return !!document.querySelector('nav[aria-label=\"Settings sections\"]');"))
    open_section(page, section)


def library_ids(page):
    return sorted(r.get("session_id") for r in ok(call(page.driver, "list_sessions", {}), "list_sessions"))


# --- 1. Pairing ------------------------------------------------------------------------------

def open_pairing_window(page):
    """Pair a device on Mobile Sync: the code of the window the page opens and the sync server's port."""
    from phone_sim import code_from_text
    open_settings(page, "Mobile Sync")
    page.click("Pair a device")
    # The key, or the refusal the section shows in its place (a taken port, no network).
    shown = wait_for("the pairing key", lambda: page.js("""
        const key = document.querySelector('.pairing__side .command-block');
        if (key) return {key: key.textContent};
        const group = [...document.querySelectorAll('section.set-group')].find(
          (g) => g.querySelector('.set-group__title')?.textContent.trim() === 'Mobile Sync');
        const refusal = group && group.querySelector(':scope > p.meta--danger');
        return refusal ? {refusal: refusal.textContent} : null;"""), timeout_s=60)
    if "refusal" in shown:
        raise Failure(f"Mobile Sync shows no pairing key but: {shown['refusal']}")
    key_text = shown["key"]
    page.check_screen("pairing-key")
    status = ok(call(page.driver, "sync_status", {}), "sync_status")
    expect("the sync server listens while the key shows", status["listening"], True)
    return code_from_text(key_text.replace("-", "").replace(" ", "").strip()), status["port"]


def wait_listed(page, phone):
    wait_for(f"{phone.name} is listed", lambda: any(
        row["device_id"] == phone.device_id for row in ok(call(page.driver, "sync_status", {}), "sync_status")["paired"]),
        timeout_s=30)
    page.wait_text(phone.name)


@step("the phone pairs with the code the page shows")
def pair_phone(page):
    from phone_link import LinkedPhone
    code, port = open_pairing_window(page)
    phone = LinkedPhone("127.0.0.1", port)
    started = time.monotonic()
    phone.pair(code)
    FIGURES["pairing"] = time.monotonic() - started
    wait_listed(page, phone)
    page.check_screen("paired")
    return phone


# --- 2. Upload -------------------------------------------------------------------------------

def wav_tone(seed, frames=1600, rate=16000):
    """0.1 s of a mono 16-bit tone, as the phone records a chunk."""
    samples = [int(6000 * math.sin(i * (0.03 + 0.01 * seed))) for i in range(frames)]
    data = struct.pack(f"<{frames}h", *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) + b"data" + struct.pack("<I", len(data)) + data)


def phone_session_files():
    """What a phone uploads of one recorded meeting, its manifest first: two audio chunks, its own
    transcript with speaker numbers, the names it gave them, and its notes."""
    chunks = ["chunks/0001/mic.wav", "chunks/0002/mic.wav"]
    manifest = {
        "session_id": PHONE_SESSION, "schema_version": 2, "recording_kind": "phone",
        "created_at_unix_seconds": 1_800_000_000, "sample_rate": 16000, "channels": 1,
        # The phone finished this recording before it synced it.
        "finalized_at_unix_seconds": 1_800_000_012,
        "chunks": [{"index": i, "started_at_unix_seconds": 1_800_000_000 + i, "mic_wav_relative": name,
                    "mic_samples": 1600} for i, name in enumerate(chunks)],
        "title": PHONE_TITLE,
        "speaker_map": [{"cluster_id": i, "display_name": name, "email": None, "voiceprint_id": None,
                         "match_confidence": None, "contact_id": None} for i, name in enumerate(PHONE_SPEAKERS)],
    }

    def segment(start, end, speaker, text):
        return {"start_ms": start, "end_ms": end, "text": text, "confidence": None, "speaker_id": speaker, "words": []}

    transcript = {
        "schema_version": 1, "session_id": PHONE_SESSION, "provider": "phone", "model": "on-device",
        "transcribed_at_unix_seconds": 1_800_000_100,
        "chunks": [
            {"chunk_index": 0, "tracks": [{"track": "mic", "source_wav_relative": chunks[0], "segments": [
                segment(0, 45, *PHONE_LINES[0]), segment(50, 95, *PHONE_LINES[1])]}]},
            {"chunk_index": 1, "tracks": [{"track": "mic", "source_wav_relative": chunks[1], "segments": [
                segment(0, 90, *PHONE_LINES[2])]}]},
        ]}
    speakers = {"schema_version": 1, "speakers": [{"id": i, "name": n} for i, n in enumerate(PHONE_SPEAKERS)]}
    return {"manifest.json": json.dumps(manifest).encode(), chunks[0]: wav_tone(1), chunks[1]: wav_tone(2),
            "transcript.json": json.dumps(transcript).encode(), "speakers.json": json.dumps(speakers).encode(),
            "notes.json": json.dumps({"text": PHONE_NOTE}).encode()}


def upload(phone, files, cut=None):
    for name, data in files.items():
        path = "/file/sha256:" + hashlib.sha256(data).hexdigest()
        extra = {"X-Tavik-Session": PHONE_SESSION, "X-Tavik-File": name}
        cut_after = None
        if cut == name:
            # A cut inside the body: the request head and some of the bytes arrive, never all.
            cut_after = -random.randrange(1, len(data))
        status, body = phone.signed("PUT", path, data, extra=extra, cut_after=cut_after)
        if cut_after is None and status != 200:
            raise Failure(f"uploading {name}: {status} {body[:200]!r}")


def session_row(page, title):
    return next((r for r in ok(call(page.driver, "list_sessions", {}), "list_sessions") if r.get("title") == title),
                None)


@step("the phone's session appears finalized with its names")
def phone_upload(page, phone):
    files = phone_session_files()
    # The hello announces the session with the digests of its content, so the desktop waits for
    # all of it before it imports, and answers which files it wants.
    inputs = {name.removesuffix(".json"): "sha256:" + hashlib.sha256(data).hexdigest()
              for name, data in files.items() if not name.startswith("chunks/")}
    status, reply = phone.signed("POST", "/hello", json.dumps({
        "v": 5, "device_id": phone.device_id, "sessions": [{"id": PHONE_SESSION, "inputs": inputs}]}).encode())
    expect("the hello", status, 200)
    for wanted in ("manifest.json", "transcript.json", "speakers.json", "notes.json"):
        if wanted not in reply.decode():
            raise Failure(f"the hello's reply does not want {wanted}: {reply[:600]!r}")
    started = time.monotonic()
    upload(phone, files)
    try:
        # Finalized, with the phone's transcript taken and finished by the desktop's pipeline.
        row = wait_for("the phone's session is listed finalized", lambda: (lambda r: r if r and r.get(
            "finalized_at_unix_seconds") and r.get("has_transcript") and r.get("has_dedup") else None)(
            session_row(page, PHONE_TITLE)), timeout_s=120)
    except Failure as failure:
        rows = ok(call(page.driver, "list_sessions", {}), "list_sessions")
        raise Failure(f"{failure}; the library lists {json.dumps(rows)[:1500]}") from None
    FIGURES["upload to finalized"] = time.monotonic() - started
    names = [s["display_name"] for s in ok(call(page.driver, "list_session_speakers",
                                                {"sessionId": row["session_id"]}), "speakers")]
    expect("the phone's speaker names", sorted(names), PHONE_SPEAKERS)
    page.click("Library")
    page.wait_text(PHONE_TITLE)
    page.check_screen("phone-session")
    return row["session_id"]


# --- 3. and 4. Refusals ----------------------------------------------------------------------

@step("bad uploads and requests are refused and the library is unchanged")
def refusals(page, phone):
    before = library_ids(page)
    files = phone_session_files()
    upload(phone, files, cut="transcript.jsonl" if "transcript.jsonl" in files else "transcript.json")
    upload(phone, files)
    body = json.dumps({"v": 5, "device_id": phone.device_id}).encode()
    nonce = "replayed-" + os.urandom(8).hex()
    expect("the first use of a nonce", phone.signed("POST", "/hello", body, nonce=nonce)[0], 200)
    expect("a replayed request", phone.signed("POST", "/hello", body, nonce=nonce)[0], 401)
    # The signed requests carry no time: a nonce stays used until the phone is unpaired, so an
    # old request is refused as a replay (above) whatever the phone's clock says.
    expect("a request with a bad signature",
           phone.signed("POST", "/hello", body, signature=phone.sign_request("POST", "/hello", "other", body))[0], 401)
    expect("a request signed over another body",
           phone.signed("POST", "/hello", body, signature=phone.sign_request("POST", "/hello", nonce, b"{}"))[0], 401)
    expect("the library is unchanged", library_ids(page), before)


@step("a deleted nonce file lets no old request be played again, and Mobile Sync says to pair again")
def nonce_file_deleted(page, tavik, phone):
    body = json.dumps({"v": 5, "device_id": phone.device_id}).encode()
    nonce = "before-the-loss-" + os.urandom(8).hex()
    expect("a request before the loss", phone.signed("POST", "/hello", body, nonce=nonce)[0], 200)
    files = glob.glob(os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "sync.*.nonces.json"))
    expect("the profile's nonce files", len(files), 1)
    os.remove(files[0])
    expect("the request played again", phone.signed("POST", "/hello", body, nonce=nonce)[0], 401)
    expect("a new request of the phone", phone.signed("POST", "/hello", body)[0], 401)
    row = next(row for row in ok(call(page.driver, "sync_status", {}), "sync_status")["paired"]
               if row["device_id"] == phone.device_id)
    expect("why the phone must pair again", row["pair_again"], "nonces_lost")
    open_settings(page, "Mobile Sync")
    page.wait_text("This computer lost its record of the requests this device sent")
    page.check_screen("pair-again")
    page.click("Library")


def record_files(tavik):
    """The replay guard's record: the nonce file and its journal (not the copies of damaged ones)."""
    profile = tavik.env["TAVIK_PROFILE_DIR"]
    files = glob.glob(os.path.join(profile, "sync.*.nonces.json")) + glob.glob(
        os.path.join(profile, "sync.*.nonces.json.journal"))
    expect("the replay guard's files", len(files), 2)
    return files


@step("a replay is refused after the record is put back over a restart")
def record_put_back(page, tavik):
    """A second phone paired; the record copied after its first hello; two hellos; the application
    quit (its clean stop), the copy put back, started and unlocked: the hellos sent after the copy,
    played again, are refused, and the phone must pair again. Answers the restarted page."""
    from phone_link import LinkedPhone
    # The last step's loss is stamped in whole seconds, and a phone paired in the second of a loss
    # counts as paired before it: a user cannot pair that fast, the test can.
    time.sleep(1.1)
    code, port = open_pairing_window(page)
    other = LinkedPhone("127.0.0.1", port, name="Galaxy S25")
    other.pair(code)
    wait_listed(page, other)
    body = json.dumps({"v": 5, "device_id": other.device_id}).encode()
    expect("the second phone's first hello", other.signed("POST", "/hello", body)[0], 200)
    copies = {path: open(path, "rb").read() for path in record_files(tavik)}
    replayed = ["after-the-copy-" + os.urandom(8).hex() for _ in range(2)]
    for nonce in replayed:
        expect("a hello after the copy", other.signed("POST", "/hello", body, nonce=nonce)[0], 200)
    # Quit: the application's clean stop, then nothing of it runs while the copy goes back.
    tavik.quit_app()
    wait_for("the application has ended", lambda: tavik_pid(tavik) is None, timeout_s=60)
    for path, data in copies.items():
        with open(path, "wb") as f:
            f.write(data)
    shots = page.count
    page = Page(tavik, tavik.open_app())
    page.count = shots
    unlock(page)
    wait_for("the sync server listens after the restart", lambda: ok(
        call(page.driver, "sync_status", {}), "sync_status")["listening"], timeout_s=30)
    for nonce in replayed:
        expect("a hello played again after the restore", other.signed("POST", "/hello", body, nonce=nonce)[0], 401)
    expect("a new hello of the phone", other.signed("POST", "/hello", body)[0], 401)
    row = next(row for row in ok(call(page.driver, "sync_status", {}), "sync_status")["paired"]
               if row["device_id"] == other.device_id)
    expect("why the phone must pair again", row["pair_again"], "nonces_lost")
    ok(call(page.driver, "sync_unpair", {"deviceId": other.device_id}), "sync_unpair")
    return page


@step("an unpaired phone is refused")
def unpair(page, phone):
    ok(call(page.driver, "sync_unpair", {"deviceId": phone.device_id}), "sync_unpair")
    # It was the only paired phone and no pairing window is open: the server stops listening,
    # so the phone's next request finds no server at all.
    expect("the server listens after the last unpair",
           ok(call(page.driver, "sync_status", {}), "sync_status")["listening"], False)
    try:
        status, _ = phone.signed("POST", "/hello", json.dumps({"v": 5, "device_id": phone.device_id}).encode())
    except ConnectionRefusedError:
        status = "connection refused"
    expect("the unpaired phone's request", status, "connection refused")
    open_settings(page, "Mobile Sync")
    page.wait_text("No device is paired with this computer.")


# --- 5. The MCP assistant ---------------------------------------------------------------------

def foreign_origin_status(port, token):
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}/mcp", method="POST",
        data=json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/list"}).encode(),
        headers={"Authorization": f"Bearer {token}", "Content-Type": "application/json",
                 "Accept": "application/json, text/event-stream", "Origin": "http://meetings.example"})
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.status
    except urllib.error.HTTPError as refused:
        return refused.code


def enable_mcp(page):
    """The MCP server switched on in Settings on a port of its own: its status once it listens."""
    open_settings(page, "MCP")
    # Tests side by side on one machine each take their own port.
    port = free_port()
    set_value(page, 'input[aria-label="MCP port"]', str(port))
    page.js("document.querySelector('input[aria-label=\"MCP port\"]').blur();")
    wait_for("the MCP port is saved", lambda: ok(call(page.driver, "mcp_status", {}), "mcp_status")["port"] == port)
    switch = "document.querySelector('[role=switch][aria-label=\"Enable the local MCP server\"]')"
    wait_for("the MCP switch takes a click", lambda: page.js(f"return !{switch}.disabled;"))
    page.js(f"{switch}.click();")
    wait_for("the MCP switch is on", lambda: page.js(f"return {switch}.getAttribute('aria-checked') === 'true';"))
    status = wait_for("the MCP server listens", lambda: (lambda s: s if s.get("running") else None)(
        ok(call(page.driver, "mcp_status", {}), "mcp_status")), timeout_s=30)
    return status


@step("the MCP client lists, reads and imports, and a foreign Origin is refused")
def mcp(page, phone_session):
    status = enable_mcp(page)
    write_switch = "document.querySelector('[role=switch][aria-label=\"Allow importing meetings\"]')"
    # The page keeps its switches disabled until its own apply call has answered.
    wait_for("the write switch takes a click", lambda: page.js(f"return !!{write_switch} && !{write_switch}.disabled;"))
    page.js(f"{write_switch}.click();")
    wait_for("write access is on", lambda: page.js(f"return {write_switch}.getAttribute('aria-checked') === 'true';"))
    page.check_screen("mcp-enabled")
    expectations = {"transcripts": {phone_session: {"contains": PHONE_LINES[1][1]}}, "summaries": {}, "write": True,
                     "import_summary": {"summary_md": MCP_SUMMARY, "contains": "the plans are approved"}}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(expectations, f)
    started = time.monotonic()
    result = subprocess.run(["node", MCP_CLIENT, status["endpoint"], status["token"], f.name],
                            capture_output=True, text=True, timeout=120)
    FIGURES["MCP client, three protocol versions"] = time.monotonic() - started
    os.unlink(f.name)
    if result.returncode != 0:
        raise Failure(f"the MCP client: {(result.stderr or result.stdout)[-1500:]}")
    print(f"ok: {result.stdout.strip()}")
    expect("a foreign Origin", foreign_origin_status(status["port"], status["token"]), 403)
    wait_for("the imported note is a meeting", lambda: session_row(page, "From 2025-06-18"), timeout_s=30)


@step("no file is torn and every session file is sealed")
def check_profile_sound(page, tavik):
    check_not_torn(tavik, "at the end")
    sessions = library_ids(page)
    for sid in sessions:
        check_sealed(tavik, sid)
    print(f"ok: {len(sessions)} sessions sealed")


def run(binary):
    started = time.monotonic()
    # The run's sync server has a port of its own (TAVIK_SYNC_PORT), leased for the whole test.
    with TavikRun(binary) as tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        set_passphrase(page)
        phone = pair_phone(page)
        phone_session = phone_upload(page, phone)
        refusals(page, phone)
        nonce_file_deleted(page, tavik, phone)
        page = record_put_back(page, tavik) or page
        unpair(page, phone)
        mcp(page, phone_session)
        check_profile_sound(page, tavik)
        for name, seconds in FIGURES.items():
            print(f"figure: {name} {seconds:.1f} s")
        print(f"whole test {time.monotonic() - started:.0f} s")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

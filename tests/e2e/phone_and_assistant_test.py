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
4. unpaired, the phone's next request is refused;
5. the MCP server enabled in Settings: the MCP client connects over loopback, lists the
   meetings, reads a transcript and a summary and imports a text note; a request with a foreign
   Origin is refused.

It ends by checking that no file of the profile is torn and that every session file is sealed.
Steps whose back end or view has not landed yet are listed in PENDING with the reason and
skipped (TAVIK_E2E_ALL=1 runs them). With TAVIK_E2E_SHOTS set to a folder a PNG of every state
is saved there.

Usage: phone_and_assistant_test.py <path of tavik>
"""

import hashlib
import json
import os
import random
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
sys.path.insert(0, os.path.join(FIXTURES, "phone_sim"))

from meeting_test import check_not_torn, check_sealed, ok_of, set_passphrase  # noqa: E402
from page_settings_test import open_section  # noqa: E402
from page_startup_test import Page, first_run  # noqa: E402
from pending_steps import pending_steps  # noqa: E402
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for  # noqa: E402

DEADLINE_S = 360
PHONE_SESSION = "tavik-1800000000"
PHONE_TITLE = "Site visit from the phone"
PHONE_SPEAKERS = ["Dana", "Eli"]
PHONE_NOTE = "Bring the floor plans next time."
MCP_NOTE = "A note the assistant adds: the plans are approved."

PENDING = {
    "the phone pairs with the code the page shows":
        "not yet run against the pairing commands and the Mobile Sync section",
    "the phone's session appears finalized with its names":
        "not yet run against the phone's hello and the import of staged sessions",
    "bad uploads and requests are refused and the library is unchanged":
        "needs the phone paired (see above)",
    "an unpaired phone is refused":
        "needs the phone paired (see above)",
    "the MCP client lists, reads and imports, and a foreign Origin is refused":
        "not yet run against the MCP server with the protocol's client library",
}
step = pending_steps(PENDING)


def ok(answer, label):
    return ok_of(answer, label)


def library_ids(page):
    return sorted(r.get("session_id") for r in ok(call(page.driver, "list_sessions", {}), "list_sessions"))


# --- 1. Pairing ------------------------------------------------------------------------------

@step("the phone pairs with the code the page shows")
def pair_phone(page):
    from phone_link import LinkedPhone
    from phone_sim import code_from_text
    page.click("Settings")
    open_section(page, "Mobile Sync")
    page.click("Pair a phone")
    code_text = wait_for("the pairing code", lambda: page.js(
        "const el = document.querySelector('[data-pairing-code]'); return el ? el.dataset.pairingCode : null;"),
        timeout_s=30)
    page.check_screen("pairing-code")
    status = ok(call(page.driver, "sync_status", {}), "sync_status")
    phone = LinkedPhone("127.0.0.1", status["port"])
    phone.pair(code_from_text(code_text.replace("-", "").replace(" ", "")))
    wait_for("the phone is listed", lambda: phone.name in json.dumps(ok(call(page.driver, "sync_status", {}),
                                                                         "sync_status")), timeout_s=30)
    page.wait_text(phone.name)
    page.check_screen("paired")
    return phone


# --- 2. Upload -------------------------------------------------------------------------------

def phone_session_files():
    """What a phone uploads of one recorded meeting: its record, transcript, notes and speakers."""
    meta = {"session_id": PHONE_SESSION, "title": PHONE_TITLE, "created_at_unix_seconds": 1_800_000_000,
            "duration_seconds": 12, "speakers": [{"cluster_id": i, "display_name": n}
                                                 for i, n in enumerate(PHONE_SPEAKERS)]}
    transcript = "\n".join(json.dumps({"start_ms": i * 3000, "end_ms": i * 3000 + 2500, "speaker": PHONE_SPEAKERS[i % 2],
                                       "text": text}) for i, text in enumerate(
        ["We walked the site.", "The floor plans need a second look.", "Next visit is on Monday."]))
    return {"meta.json": json.dumps(meta).encode(), "transcript.jsonl": transcript.encode(),
            "notes.md": PHONE_NOTE.encode()}


def upload(phone, files, cut=None):
    for name, data in files.items():
        path = "/file/" + hashlib.sha256(data).hexdigest()
        extra = {"X-Tavik-Session": PHONE_SESSION, "X-Tavik-File": name}
        cut_after = random.randrange(1, len(data)) if cut == name else None
        status, body = phone.signed("PUT", path, data, extra=extra, cut_after=cut_after)
        if cut_after is None and status != 200:
            raise Failure(f"uploading {name}: {status} {body[:200]!r}")


@step("the phone's session appears finalized with its names")
def phone_upload(page, phone):
    status, body = phone.signed("POST", "/hello", json.dumps(
        {"v": 5, "device_id": phone.device_id, "sessions": [PHONE_SESSION]}).encode())
    expect("the hello", status, 200)
    upload(phone, phone_session_files())
    row = wait_for("the phone's session is listed finalized", lambda: next(
        (r for r in ok(call(page.driver, "list_sessions", {}), "list_sessions")
         if r.get("title") == PHONE_TITLE and r.get("finalized_at_unix_seconds")), None), timeout_s=120)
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
    upload(phone, files, cut="transcript.jsonl")
    upload(phone, files)
    body = json.dumps({"v": 5, "device_id": phone.device_id, "sessions": []}).encode()
    nonce = "replayed-" + os.urandom(8).hex()
    expect("the first use of a nonce", phone.signed("POST", "/hello", body, nonce=nonce)[0], 200)
    expect("a replayed request", phone.signed("POST", "/hello", body, nonce=nonce)[0], 401)
    stale = phone.signed("POST", "/hello", body, extra={"X-Tavik-Time": str(int(time.time()) - 3600)})
    expect("a request with a stale clock", stale[0], 401)
    expect("a request with a bad signature",
           phone.signed("POST", "/hello", body, signature=phone.sign_request("POST", "/hello", "other", body))[0], 401)
    expect("the library is unchanged", library_ids(page), before)


@step("an unpaired phone is refused")
def unpair(page, phone):
    ok(call(page.driver, "sync_unpair", {"deviceId": phone.device_id}), "sync_unpair")
    status, _ = phone.signed("POST", "/hello", json.dumps({"v": 5, "device_id": phone.device_id,
                                                          "sessions": []}).encode())
    expect("the unpaired phone's request", status, 401)


# --- 5. The MCP assistant ---------------------------------------------------------------------

@step("the MCP client lists, reads and imports, and a foreign Origin is refused")
def mcp(page, phone_session):
    page.click("Settings")
    open_section(page, "MCP")
    page.js("document.querySelector('[role=switch][aria-label=\"MCP server\"]').click();")
    status = wait_for("the MCP server listens", lambda: (lambda s: s if s.get("running") else None)(
        ok(call(page.driver, "mcp_status", {}), "mcp_status")), timeout_s=30)
    page.check_screen("mcp-enabled")
    client = os.path.join(FIXTURES, "mcp_client.mjs")
    result = subprocess.run(["node", client, f"http://127.0.0.1:{status['port']}/mcp", status.get("token", ""),
                             phone_session, MCP_NOTE], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise Failure(f"the MCP client: {result.stderr[-800:]}")
    report = json.loads(result.stdout)
    if phone_session not in json.dumps(report["meetings"]):
        raise Failure(f"the MCP meetings lack {phone_session}")
    for key in ("transcript", "summary"):
        if not report.get(key):
            raise Failure(f"the MCP client read no {key}")
    expect("a foreign Origin", report["foreign_origin_status"], 403)
    wait_for("the imported note is a meeting", lambda: any(
        MCP_NOTE[:20] in json.dumps(r) for r in ok(call(page.driver, "list_sessions", {}), "list_sessions")),
        timeout_s=30)


@step("no file is torn and every session file is sealed")
def check_profile_sound(page, tavik):
    check_not_torn(tavik, "at the end")
    sessions = library_ids(page)
    for sid in sessions:
        check_sealed(tavik, sid)
    print(f"ok: {len(sessions)} sessions sealed")


def run(binary):
    started = time.monotonic()
    with TavikRun(binary) as tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        set_passphrase(page)
        phone = pair_phone(page)
        phone_session = phone_upload(page, phone)
        refusals(page, phone)
        unpair(page, phone)
        mcp(page, phone_session)
        check_profile_sound(page, tavik)
        print(f"whole test {time.monotonic() - started:.0f} s")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of a new user's speech model download whose host falls silent mid-file, in
the real application (tavik under Xvfb through WebKitWebDriver, on a temporary profile, with a
private PulseAudio daemon), against a loopback HTTPS host serving a generated streaming
recogniser:

1. the first-run plan queues the recogniser; its decoder file comes slowly (15 KB a second):
   the download toast's words move as the bytes come, naming the bytes received, though the
   whole percent moves slowly;
2. the host then falls silent with the connection open, as one whose connection died while the
   network was down: the toast and Settings -> Providers say the download waits for the network;
3. with no word from the network, the transfer is broken off after its stall limit and resumed
   from the byte it had (a request with Range); the recogniser is installed and enabled, within
   a minute of the silence, every file with its pinned digest.

Usage: model_download_stall_test.py <path of tavik>
"""

import hashlib
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from first_run_models_test import (NEMOTRON, PUBLISHED, generated_recogniser, streaming_row,  # noqa: E402
                                   through_the_wizard)
from model_server import ModelServer  # noqa: E402
from page_startup_test import Page  # noqa: E402
from tavik_pulse import PulseDaemon  # noqa: E402
from tavik_webdriver import Failure, TavikRun, expect, run_with_deadline, wait_for  # noqa: E402

DEADLINE_S = 300
# The decoder falls silent after this many bytes, sent at this pace.
HEARD = 300_000
PACE = 15_000
WAITING = "Waiting for the network"
RESUMED_WITHIN_S = 60


def toast_body(page):
    return page.js("const t = document.querySelector(\"[data-toast-id='download-asr'] .bgfin-text.meta\");"
                   "return t ? t.textContent : null;")


def watch_the_slow_file(page):
    """The toast's words while the decoder comes slowly, until they say the download waits."""
    started = time.monotonic()
    seen = []
    deadline = started + HEARD / PACE + 30
    while time.monotonic() < deadline:
        body = toast_body(page)
        if body and (not seen or seen[-1][1] != body):
            seen.append((round(time.monotonic() - started, 1), body))
        if body and body.startswith(WAITING):
            break
        time.sleep(0.2)
    print("the toast read: " + "; ".join(f"{at} s {body!r}" for at, body in seen))
    moving = [(at, body) for at, body in seen if not body.startswith(WAITING)]
    if not seen or not seen[-1][1].startswith(WAITING):
        raise Failure(f"the toast never said {WAITING!r} once the host fell silent")
    # The file takes 20 s, most of them after the clicks to the main window: a new line each second
    # the toast is watched, a good many of them lost to a busy machine.
    if len(moving) < 4:
        raise Failure(f"the toast moved {len(moving)} times while {HEARD} bytes came in {HEARD / PACE:.0f} s")
    expect("the toast names the bytes received", all(" of " in body for _, body in moving[1:]), True)
    print(f"ok: the toast moved {len(moving)} times while the file came, then said {seen[-1][1]!r}")
    return time.monotonic()


def providers_row_waits(page):
    page.click("Settings")
    page.click("Providers")
    page.wait_text("Local transcription")
    state = wait_for("the recogniser's row", lambda: page.js(
        """const row = document.querySelector(`.asr-model[data-model='${arguments[0]}']`);
           return row ? row.textContent : null;""", NEMOTRON))
    if WAITING not in state and "● Enabled" not in state:
        raise Failure(f"the recogniser's row reads {state!r}, not that it waits for the network")
    print(f"ok: Providers reads {state!r}")
    # A long status wraps under the name and licence: the name keeps one line and Cancel its place.
    layout = page.js("""const row = document.querySelector(`.asr-model[data-model='${arguments[0]}']`);
        const name = row.querySelector('.asr-model__name');
        const line = parseFloat(getComputedStyle(name).lineHeight) || 1.4 * parseFloat(getComputedStyle(name).fontSize);
        const cancel = [...row.querySelectorAll('button')].find(b => b.textContent === 'Cancel');
        return {nameLines: Math.round(name.getBoundingClientRect().height / line),
                cancelBesideName: !cancel || cancel.getBoundingClientRect().top < name.getBoundingClientRect().bottom,
                rowHeight: Math.round(row.getBoundingClientRect().height)};""", NEMOTRON)
    expect("the recogniser's name keeps one line beside a long status", layout["nameLines"], 1)
    expect("Cancel stays on the name's line", layout["cancelBesideName"], True)
    print(f"ok: the row is {layout['rowHeight']} px high")
    page.check_screen("providers-waiting")


def installed_as_pinned(tavik, row):
    folder = os.path.join(tavik.env["TAVIK_PROFILE_DIR"], "models", "nemotron", NEMOTRON)
    for file in row["files"]:
        with open(os.path.join(folder, file["name"]), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        expect(f"{file['name']} has its pinned digest", digest, file["sha256"])


def run(binary):
    tavik = TavikRun(binary)
    folder, row = generated_recogniser(tavik.work)
    server = ModelServer(os.path.join(tavik.work, "model-host")).start()
    try:
        served = os.path.join(server.files_folder(), "models", "nemotron")
        os.makedirs(served, exist_ok=True)
        for published in PUBLISHED.values():
            shutil.copy(os.path.join(folder, published), served)
        go = server.fall_silent_once("decoder.int8.onnx", after_bytes=HEARD, bytes_per_s=PACE)
        tavik.use_streaming_model_host(server.base + "/models/nemotron", server.ca_file, row)
        with PulseDaemon(tavik.env), tavik:
            page = Page(tavik, tavik.open_app())
            through_the_wizard(page)
            # The plan has queued the download: the decoder starts coming now.
            go.set()
            page.click("Start using Tavik")
            page.wait_phase("main")
            page.click("I saved my recovery key", tag="input")
            page.click("Done")
            wait_for("the words dialog closes", lambda: not page.has_text("Your recovery key"))
            silent_at = watch_the_slow_file(page)
            page.check_screen("toast-waiting")
            providers_row_waits(page)
            wait_for("the recogniser is installed", lambda: streaming_row(page)["installed"],
                     timeout_s=RESUMED_WITHIN_S + 30)
            took = time.monotonic() - silent_at
            print(f"ok: installed {took:.1f} s after the toast said the download waits")
            if took > RESUMED_WITHIN_S:
                raise Failure(f"the download resumed {took:.1f} s after it fell silent, not within "
                              f"{RESUMED_WITHIN_S} s")
            page.wait_text("● Enabled")
            page.check_screen("providers-enabled")
            decoder = [rng for path, rng in zip(server.requests, server.ranges) if path.endswith("/decoder.int8.onnx")]
            expect("the decoder's requests: the whole file, then the rest from the byte it had", decoder,
                   [None, f"bytes={HEARD}-"])
            installed_as_pinned(tavik, row)
        return 0
    finally:
        server.stop()


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1]), DEADLINE_S)

#!/usr/bin/env python3
"""End-to-end test of the turns and times a long meeting keeps once finished, in the real
application (tavik under Xvfb through WebKitWebDriver, a private PulseAudio daemon, the generated
streaming recogniser, a fresh temporary profile):

1. a stopped recording of twenty minutes in five-minute chunks, written into the profile as the
   recorder leaves one: the user and the other side speak in turn at minute 0, 10 and 19, with
   silence between, and the live captions hold those lines; the finalize finds the live
   transcript too incomplete, transcribes the chunks again with the streaming recogniser, and
   runs to done;
2. the meeting's transcript tab shows seven turns, the user's and the other side's in turn (the
   other side once twice, half a minute apart), each at the time it was said (the generated
   recogniser writes no sentence ends, so nothing but the pauses and the change of side ends a
   turn); the user's turns, which carry no name, stand on the right in a fill of their own; a
   click on the turn said at minute 10 plays from there;
3. transcript.md, which the summary, chapters and chat read, and the Markdown export hold each
   moment under the heading of its own chunk, the user's as "Me" and the remote voice's, grouped
   by the generated speaker models, under one name of its own;
4. the first run found the generated built-in model installed and this machine able to run it
   (the probe answers as a graphics card would), and its plan reads "AI summaries · Tavik's
   built-in model · ready": the finalize writes the summary with it, and at once, without a visit
   to Settings -> Providers and without a restart, the chapters card offers and extracts the
   meeting's chapters and a question in Search streams its answer.

Every turn, line and seek is held at the very second it was said. The words are the generated
recogniser's fixed tokens, so only sides, times and chunks are checked.

Usage: long_meeting_test.py <path of tavik> <path of tavik_two_track_session>
                            <path of tavik_generate_llm_model>
"""

import array
import os
import random
import re
import shutil
import subprocess
import sys
import time
import wave

from first_run_models_test import FIXTURES, NEMOTRON, PUBLISHED, generated_recogniser, plan_status
from meeting_audio import MIC_NOISE_PEAK, speak, write_wav
from meeting_test import audio_time, click_line, finalize_stage, log_lines, ok_of, player_ready, seconds_of
from page_ai_test import SEARCH_BOX, chapters_button, eyebrow_shown, go, jobs, open_tab, set_input
from page_library_test import click_tab, open_row
from page_startup_test import Page, drop_queued_downloads, first_run
from speaker_audio import ALICE, ME, with_tone
from tavik_pulse import PulseDaemon
from tavik_webdriver import Failure, TavikRun, call, call_unless_long, expect, run_with_deadline, wait_for
from two_sides_test import shown_turns

DEADLINE_S = 600
SESSION = "long-meeting-1"
RATE = 16000
MEETING_S = 1200
CHUNK_S = 300
# (side, second it starts, what is said): the moments the meeting had.
LINES = [
    ("mic", 5, "So I think we should move the launch"),
    ("system", 15, "We can look at the numbers first"),
    # The same side again after half a minute, nobody between: a turn of its own.
    ("system", 45, "And then we talk about the date"),
    ("mic", 600, "The numbers came in this morning"),
    ("system", 610, "Then we keep the date for now"),
    ("mic", 1170, "Let us close with the action items"),
    ("system", 1180, "I send the notes after the call"),
]
# Each line's words begin this far into the second it is said in. The recogniser stamps a word at
# the start of the 80 ms frame it is heard in, so words begun on the very edge of a second could
# read the one before; a fifth of a second in, the second they were said in is the one to read.
ONSET_MS = 200


def near(shown_s, said_s):
    """A turn reads the second its first word was said, not a second before or after it."""
    return shown_s == said_s


def clip_16k(text, voice, folder, name, tone_hz=None):
    """espeak-ng's words, with the remote voice's tone under them, at the recorder's rate."""
    spoken = os.path.join(folder, f"{name}-22k.wav")
    samples = speak(text, voice, spoken)
    if tone_hz:
        write_wav(spoken, with_tone(samples, tone_hz))
    path = os.path.join(folder, f"{name}.wav")
    subprocess.run(["sox", spoken, "-r", str(RATE), path], check=True, timeout=60)
    with wave.open(path, "rb") as w:
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    return samples


def write_16k(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def make_long_meeting(folder):
    """Both tracks of twenty minutes and the captions file the fixture tool takes."""
    os.makedirs(folder, exist_ok=True)
    noise = random.Random(7)
    # The microphone hears a little room noise all through; the system side is silent between words.
    second = array.array("h", [noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK) for _ in range(RATE)])
    tracks = {"mic": second * MEETING_S, "system": array.array("h", [0]) * (RATE * MEETING_S)}
    captions = []
    for i, (side, at_s, text) in enumerate(LINES):
        if side == "mic":
            clip = clip_16k(text, ME, folder, f"line{i}")
        else:
            clip = clip_16k(text, ALICE["voice"], folder, f"line{i}", ALICE["tone_hz"])
        start = at_s * RATE + ONSET_MS * RATE // 1000
        tracks[side][start:start + len(clip)] = clip
        captions.append((side, at_s * 1000 + ONSET_MS, at_s * 1000 + ONSET_MS + len(clip) * 1000 // RATE, text))
    paths = {}
    for side, samples in tracks.items():
        paths[side] = os.path.join(folder, f"{side}.wav")
        write_16k(paths[side], samples)
    paths["captions"] = os.path.join(folder, "captions.tsv")
    with open(paths["captions"], "w") as f:
        for caption in captions:
            f.write("%s\t%d\t%d\t%s\n" % caption)
    return paths


def install_recogniser(tavik):
    """The generated streaming recogniser, found where a shipped copy would be and pinned in the
    catalogue; with it installed the finalize transcribes with it."""
    folder, row = generated_recogniser(tavik.work)
    installed = os.path.join(tavik.work, "recognisers")
    os.makedirs(os.path.join(installed, NEMOTRON))
    for name, published in PUBLISHED.items():
        shutil.copy(os.path.join(folder, published), os.path.join(installed, NEMOTRON, name))
    tavik.env["TAVIK_NEMOTRON_MODEL_DIR"] = installed
    tavik.use_streaming_model_host("https://127.0.0.1:9/nemotron", None, row)


def install_voice_models(tavik):
    """The generated speaker models, which tell the remote voice by the tone under its words."""
    voiceprints = os.path.join(tavik.work, "voiceprint-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "voiceprint_models.py"), voiceprints], check=True,
                   timeout=120)
    tavik.env["TAVIK_VOICEPRINT_DIR"] = os.path.join(voiceprints, "voices")


def finalize(page, tavik, tool, paths):
    created = int(time.time()) - MEETING_S - 60
    subprocess.run([tool, tavik.env["TAVIK_PROFILE_DIR"], SESSION, str(created), paths["mic"], paths["system"],
                    paths["captions"], str(CHUNK_S)], check=True, timeout=120)
    # The command answers when the whole finalize has ended; the stage says how far it is.
    answer = call_unless_long(page.driver, "recording_finalize_and_summarize",
                              {"req": {"session_id": SESSION, "skip_label_gate": True}})
    if answer is not None:
        ok_of(answer, "recording_finalize_and_summarize")
    wait_for("the finalize ends", lambda: finalize_stage(page, SESSION) in ("done", "error"), timeout_s=420,
             interval_s=0.5)
    expect("the finalize's end", finalize_stage(page, SESSION), "done")
    log = log_lines(tavik)
    if not any(f"live transcript too incomplete for {SESSION}" in line for line in log):
        print("\n".join(l for l in log if "finalize" in l or "transcri" in l))
        raise Failure("the finalize did not transcribe the chunks again: its live transcript was taken as it was")
    print("ok: the finalize found the live transcript too incomplete and transcribed the chunks again")


def open_transcript(page):
    page.click("Library")
    wait_for("the meeting's row", lambda: page.js(
        "return !!document.querySelector(`.session-row[data-session='${arguments[0]}']`)", SESSION), timeout_s=30)
    open_row(page, SESSION)
    click_tab(page, "transcript")
    return wait_for("the transcript's turns", lambda: [t for t in shown_turns(page) if t["ts"]] or None,
                    timeout_s=30)


def check_turns(page):
    turns = open_transcript(page)
    print("figure: the transcript shows " + ", ".join(f"{t['side']} {t['ts']}" for t in turns))
    expect("the turns' sides, in turn", [t["side"] for t in turns],
           ["me" if side == "mic" else "them" for side, _, _ in LINES])
    for turn, (side, at_s, _) in zip(turns, LINES):
        shown = seconds_of(turn["ts"])
        if not near(shown, at_s):
            raise Failure(f"the {side} turn said at {at_s} s reads {turn['ts']}: {turns}")
    print(f"ok: {len(LINES)} turns, the two sides in turn, each at the time it was said")
    check_sides_look(page)
    page.check_screen("long-meeting-transcript")
    wait_for("the player has the audio", lambda: player_ready(page), timeout_s=60)
    at = click_line(page, next(i for i, (_, at_s, _) in enumerate(LINES) if at_s == 600))
    expect("the time of the turn said at minute 10", at, 600)
    # The player moves on from where the click put it; it starts within the second clicked.
    wait_for(f"the turn said at minute 10 seeks the player to {at} s",
             lambda: at <= (audio_time(page) or 0) < at + 0.5)
    print(f"ok: a click on the turn said at minute 10 plays from {audio_time(page):.1f} s")


SIDES_SCRIPT = """
const column = document.querySelector('.transcript-tab').getBoundingClientRect();
return [...document.querySelectorAll('.transcript-tab .turn.me, .transcript-tab .turn.them')].map(t => {
  const box = t.getBoundingClientRect();
  return {side: t.classList.contains('me') ? 'me' : 'them', fill: getComputedStyle(t).backgroundColor,
          left: Math.round(box.left - column.left), right: Math.round(column.right - box.right)};
});"""


def check_sides_look(page):
    """The user's turns carry no name: they are the bubbles on the right, in a fill of their own, the
    other side's on the left."""
    shown = page.js(SIDES_SCRIPT)
    print(f"figure: the turns' places and fills {shown}")
    for turn in shown:
        near_edge, far_edge = (turn["right"], turn["left"]) if turn["side"] == "me" else (turn["left"], turn["right"])
        if near_edge > 2 or far_edge < 40:
            raise Failure(f"a {turn['side']} turn does not stand on its side of the column: {shown}")
    fills = {side: {t["fill"] for t in shown if t["side"] == side} for side in ("me", "them")}
    if fills["me"] & fills["them"] or "rgba(0, 0, 0, 0)" in fills["me"]:
        raise Failure(f"the user's turns have no fill of their own: {fills}")
    print("ok: the user's turns stand on the right in a fill of their own, the other side's on the left")


def lines_by_chunk(markdown, heading):
    """{chunk index: [(seconds, name) of each line under its heading]}."""
    under = {}
    chunk = None
    for line in markdown.splitlines():
        if line.startswith(heading):
            chunk = int(line[len(heading):])
            under[chunk] = []
        elif chunk is not None and (found := re.match(r"\[(\d{2}:\d{2}:\d{2})\] \*\*([^*]+)\*\*:", line)):
            under[chunk].append((seconds_of(found.group(1)), found.group(2)))
    return under


def check_chunks(label, under):
    """Each moment has one line under the heading of its own chunk; the user's read Me, the other
    side's one name of its own; the silent chunk has none."""
    print(f"figure: {label}'s chunks hold {under}")
    names = {}
    for side, at_s, _ in LINES:
        chunk = at_s // CHUNK_S + 1
        found = [who for shown, who in under.get(chunk, []) if near(shown, at_s)]
        if len(found) != 1:
            raise Failure(f"{label}'s chunk {chunk} has no one line at {at_s} s: {under}")
        names.setdefault(side, set()).add(found[0])
    expect(f"the user's name in {label}", names["mic"], {"Me"})
    if len(names["system"]) != 1 or "Me" in names["system"]:
        raise Failure(f"the remote voice's lines in {label} are not under one name of its own: {names}")
    expect(f"the silent chunk's lines in {label}", under.get(2), [])
    print(f"ok: {label} holds each moment under its own chunk, the user's as Me, the other side's as "
          f"{names['system'].pop()}")


def check_markdown(page):
    """transcript.md, which the summary, chapters and chat read, and the Markdown export made of it."""
    answer = ok_of(call(page.driver, "read_session", {"sessionId": SESSION}), "read_session")
    check_chunks("transcript.md", lines_by_chunk(answer["transcript_md"] or "", "## Chunk "))
    exported = ok_of(call(page.driver, "session_export_md", {"sessionId": SESSION}), "session_export_md")
    check_chunks("the Markdown export", lines_by_chunk(exported, "### Chunk "))


def install_sentence_model(tavik):
    """The generated sentence-embedding model, which the library's questions search with."""
    folder = os.path.join(tavik.work, "embedding-models")
    subprocess.run([sys.executable, os.path.join(FIXTURES, "embedding_models.py"), folder], check=True, timeout=120)
    tavik.env["TAVIK_EMBED_DIR"] = os.path.join(folder, "hidden-states")


def builtin_model_planned(page):
    """The plan's AI row: the built-in model, found installed, ready."""
    detail = page.js("""
        const row = [...document.querySelectorAll('.plan-row')].find(r =>
          r.querySelector('.plan-row__what').textContent === 'AI summaries');
        return row ? row.querySelector('.plan-row__detail').textContent : null;""")
    expect("the plan's AI row names the built-in model", "built-in model" in (detail or ""), True)
    expect("the plan's AI row", plan_status(page, "AI summaries"), "ready")
    print(f"ok: the plan reads AI summaries · {detail} · ready")


def builtin_model_at_once(page):
    """What the first run set up is the provider the page offers at once: no visit to Providers, no
    restart. The finalize wrote the summary with the built-in model; the chapters card extracts
    chapters with it and a question in Search streams its answer."""
    summary = ok_of(call(page.driver, "summary_load", {"sessionId": SESSION}), "summary_load")
    expect("the finalize's summary is the built-in model's", (summary or {}).get("produced_by", {}).get("provider"),
           "local")
    open_tab(page, "transcript")
    offered = wait_for("the chapters card offers the extraction",
                       lambda: (lambda b: b if b and not b["disabled"] else None)(chapters_button(page)), timeout_s=30)
    expect("the chapters card's tooltip", offered["title"],
           "Run the summary LLM over the transcript to identify topic chapters.")
    expect("the chapters card asks for no provider", page.has_text("Chapters use your AI provider"), False)
    clicked_at = int(time.time())
    page.click(offered["text"])

    # The generated model's one chapter starts at 00:00:00, where this meeting has no line, so the
    # extraction may keep none; either way it ran on the built-in model and the card says so.
    def extracted():
        view = ok_of(call(page.driver, "load_session_chapters", {"sessionId": SESSION}), "load_session_chapters")
        if not view:
            return None
        if view.get("chapters"):
            return view if view.get("model") == "gemma-4-e4b-it-q4" else None
        skipped = view.get("skipped") or {}
        return view if skipped.get("at_unix_seconds", 0) >= clicked_at else None
    stored = wait_for("the built-in model's extraction is stored", extracted, timeout_s=120)
    wait_for("no AI job is left", lambda: not jobs(page), timeout_s=30)
    if stored.get("chapters"):
        wait_for("the chapters are listed", lambda: page.js(
            "return !!document.querySelector('.chapters-panel .chapter-row');"), timeout_s=30)
        print(f"ok: the chapters card extracted {len(stored['chapters'])} chapter(s) with the built-in model")
    else:
        reason = stored["skipped"]["reason"]
        wait_for("the card tells what the extraction found", lambda: page.js(
            "return document.querySelector('.chapters-panel').textContent.includes(arguments[0]);",
            reason.rstrip(".")), timeout_s=30)
        print(f"ok: the chapters card ran the built-in model, which kept no chapter: {reason!r}")
    page.check_screen("builtin-chapters-after-first-run")

    go(page, "search")
    page.wait_text("Every word has to match")
    set_input(page, SEARCH_BOX, "what was said about the launch?")
    page.click("Ask")
    # Eyebrows are set in capitals by the style sheet: their own text is read, not the drawn one.
    answer_eyebrow = """return ([...document.querySelectorAll('.eyebrow')].map(e => e.textContent)
                          .find(t => t.startsWith('Answer')) || null);"""
    try:
        wait_for("the answer", lambda: page.js(answer_eyebrow) or page.has_text("Q&A needs an AI provider"),
                 timeout_s=60)
    except Failure:
        print("the page says:", page.js("return document.body.innerText;"))
        raise
    expect("a question opens no AI-required dialog", page.has_text("Q&A needs an AI provider"), False)
    wait_for("the whole answer with its sources", lambda: eyebrow_shown(page, "Sources"), timeout_s=120)
    answer = page.js("const a = document.querySelector('.qa-answer'); return a ? a.textContent : '';")
    if not answer.strip():
        raise Failure("the question's answer is empty")
    page.check_screen("builtin-answer-after-first-run")
    print(f"ok: the question was answered by the built-in model: {answer[:60]!r}")


def run(binary, tool, llm_generator):
    tavik = TavikRun(binary)
    install_recogniser(tavik)
    install_voice_models(tavik)
    install_sentence_model(tavik)
    # The built-in model is there before the first run, on a machine that can run it.
    tavik.use_builtin_model_worker()
    tavik.install_generated_llm_model(llm_generator)
    paths = make_long_meeting(os.path.join(tavik.work, "long-meeting"))
    with PulseDaemon(tavik.env), tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page, at_plan=builtin_model_planned)
        drop_queued_downloads(page)
        finalize(page, tavik, tool, paths)
        check_turns(page)
        check_markdown(page)
        builtin_model_at_once(page)
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2], sys.argv[3]), DEADLINE_S)

"""Meetings of several distinct voices for the end-to-end tests of speakers: the microphone
speaks as one voice and the system audio as two remote voices taking turns.

The generated segmentation model of tests/fixtures/voiceprint_models.py hears local speaker s
wherever a tone of its own frequency sounds (250 Hz, 600 Hz, 1300 Hz), and its "voices" speaker
encoder hears a steady tone as a band whose level stops moving; so each remote voice carries a
steady quiet tone of its own under its words, which makes the two remote voices two speakers to
the diarizer and keeps each voice's print apart from the other's and from the user's. The
generated Whisper model hears the same tones: each voice's turns read words of their own, so
turns of different voices never read alike and the filter of repeated lines keeps a line of
every turn.

    tracks = make_two_remote_meeting(folder)   # {"mic": path, "system": path, "seconds": n, ...}
    tracks = make_two_remote_meeting(folder, rounds=4)   # enough turns for the count to be heard
    tracks = make_alice_meeting(folder)        # Alice alone on the system side
"""

import array
import math
import os
import random

from meeting_audio import MIC_NOISE_PEAK, RATE, place, speak, write_wav

ME = "en-us"
ALICE = {"voice": "en-gb+f3", "tone_hz": 250.0}
BOB = {"voice": "en-us+m7", "tone_hz": 600.0}
# About 0.15 of full scale: well above the model's activity threshold, below loud speech.
TONE_PEAK = 5000

MY_LINES = [
    "Good morning everyone. Let us start with the quarterly planning and the budget for the release.",
    "Thank you both. I write the summary for the board and send it tonight.",
]
ALICE_LINES = [
    "Thanks for having me. From the remote office we share the numbers of the last quarter.",
    "We will send the quarterly figures on Friday and join the next call.",
]
BOB_LINES = [
    "The hiring plan is ready and the design review moves to next week.",
    "I agree with the budget and I take the design review.",
]
# Further turns of a longer meeting.
MORE_ALICE = [
    "The remote office also checks the travel costs before the next quarter.",
    "We can share the slides with the whole team after this call.",
]
MORE_BOB = [
    "The new office chairs arrive on Monday and the desks follow later.",
    "I will book the room for the design review on Thursday afternoon.",
]
ALICE_AGAIN = [
    "Hello again, this is the remote office with the update on the figures.",
    "The figures are final and the hiring plan is approved.",
]


def with_tone(clip, tone_hz):
    """The clip with its speaker's tone under it, steady from the clip's first sample to its
    last: the voices encoder knows a voice by the bands the tone holds level."""
    out = array.array("h", clip)
    for i in range(len(out)):
        value = out[i] + TONE_PEAK * math.sin(2 * math.pi * tone_hz * i / RATE)
        out[i] = max(-32768, min(32767, int(value)))
    return out


def _finish(folder, name, mic, system, lead_s):
    seconds = max(len(mic), len(system)) / RATE
    for track in (mic, system):
        track.extend([0] * (int(seconds * RATE) - len(track)))
    noise = random.Random(7)
    for i, value in enumerate(mic):
        mic[i] = max(-32768, min(32767, value + noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK)))
    paths = {"mic": os.path.join(folder, f"{name}-mic.wav"), "system": os.path.join(folder, f"{name}-system.wav")}
    write_wav(paths["mic"], mic)
    write_wav(paths["system"], system)
    return dict(paths, seconds=seconds, mic_at=lead_s)


def _clip(folder, name, text, voice, tone_hz=None):
    samples = speak(text, voice, os.path.join(folder, name + ".wav"))
    return with_tone(samples, tone_hz) if tone_hz else samples


def make_two_remote_meeting(folder, lead_s=3.0, gap_s=0.8, rounds=2):
    """Me, Alice, Bob, then Alice and Bob again (`rounds` times in all), one after the other,
    with short gaps. A diarizer counts voices by itself only over enough turns: four rounds give
    it eight remote turns."""
    os.makedirs(folder, exist_ok=True)
    mic, system = array.array("h"), array.array("h")
    at = lead_s
    alice_lines, bob_lines = ALICE_LINES + MORE_ALICE, BOB_LINES + MORE_BOB
    for turn in range(rounds):
        for who, lines in ((("me", MY_LINES),) if turn == 0 else ()) + (("alice", alice_lines), ("bob", bob_lines)):
            if who == "me":
                clip = _clip(folder, f"me{turn}", lines[turn], ME)
                place(mic, clip, at)
            else:
                voice = ALICE if who == "alice" else BOB
                clip = _clip(folder, f"{who}{turn}", lines[turn % len(lines)], voice["voice"], voice["tone_hz"])
                place(system, clip, at)
            at += len(clip) / RATE + gap_s
    return _finish(folder, "meeting", mic, system, lead_s)


def make_alice_meeting(folder, lead_s=2.0, gap_s=0.8):
    """Me, then Alice twice: Alice's voice is the only one on the system side."""
    os.makedirs(folder, exist_ok=True)
    mic, system = array.array("h"), array.array("h")
    at = lead_s
    clip = _clip(folder, "me-again", MY_LINES[0], ME)
    place(mic, clip, at)
    at += len(clip) / RATE + gap_s
    for i, line in enumerate(ALICE_AGAIN):
        clip = _clip(folder, f"alice-again{i}", line, ALICE["voice"], ALICE["tone_hz"])
        place(system, clip, at)
        at += len(clip) / RATE + gap_s
    return _finish(folder, "alice", mic, system, lead_s)

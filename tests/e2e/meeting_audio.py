"""The two sides of a spoken meeting for the end-to-end tests: espeak-ng speech in one voice
for the microphone and in another voice for the system audio, laid out on one timeline so
that the two sides overlap for a while and then both pause.

    tracks = make_meeting(folder)          # {"mic": path, "system": path, "seconds": n}
    with room_noise(pulse):                 # the microphone's room, from before a recording starts
        with play_meeting(pulse, tracks):   # plays both at once, stops both on leaving
            ...

The microphone's file is played into the sink "headset", which the virtual microphone hears;
the system side into "speakers", whose monitor the recorder takes as system audio.
"""

import array
import contextlib
import os
import random
import subprocess
import threading
import time
import wave

from tavik_webdriver import Failure

RATE = 22050
# A real microphone always hears a little room noise; exact digital silence is what a dead
# device delivers, and the recorder rightly treats a microphone of zeros as one that stopped
# working. The microphone's side carries a faint noise floor (about -64 dBFS); the system
# side, like a call's audio, is silent between its words.
MIC_NOISE_PEAK = 20
# The players' stream buffer (see play_meeting).
PLAYER_BUFFER_MS = 8000
# The room noise's stream buffer (see room_noise): short, so the noise sounds as soon as its
# player starts; a late write only leaves a moment of zeros, far shorter than a dead microphone's.
ROOM_NOISE_BUFFER_MS = 200

MIC_LINES = [
    "Good morning everyone. Let us start with the quarterly planning and the budget for the "
    "next release of the recorder.",
    "After the break we review the action items. Marta takes the design review and I write "
    "the summary for the board.",
]
SYSTEM_LINES = [
    "Thanks for having me. From the remote office we can share the numbers of the last "
    "quarter and the hiring plan.",
    "That works for us. We will send the figures on Friday and join the next call.",
]


def speak(text, voice, path):
    subprocess.run(["espeak-ng", "-v", voice, "-s", "165", "-w", path, text], check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with wave.open(path, "rb") as w:
        if w.getframerate() != RATE or w.getsampwidth() != 2 or w.getnchannels() != 1:
            raise Failure(f"espeak-ng wrote an unexpected format to {path}")
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    return samples


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(samples.tobytes())


def place(track, clip, at_s):
    start = int(at_s * RATE)
    if len(track) < start + len(clip):
        track.extend([0] * (start + len(clip) - len(track)))
    for i, value in enumerate(clip):
        track[start + i] = value


def make_meeting(folder, overlap_s=5.0, pause_s=4.0, lead_s=0.0):
    """Speech for both sides: after `lead_s` of the microphone's room noise, mic line 1;
    system line 1 starting `overlap_s` before it ends; a pause of `pause_s` with nobody
    speaking; then mic line 2 and system line 2 in turn. The result also names when each
    side's speech starts ("mic_at", "system_at", seconds into the tracks)."""
    os.makedirs(folder, exist_ok=True)
    clip = lambda name, text, voice: speak(text, voice, os.path.join(folder, name + ".wav"))
    mic1, mic2 = (clip(f"mic{i}", t, "en-us") for i, t in enumerate(MIC_LINES))
    sys1, sys2 = (clip(f"sys{i}", t, "en-gb+f3") for i, t in enumerate(SYSTEM_LINES))
    mic, system = array.array("h"), array.array("h")
    mic1_end = lead_s + len(mic1) / RATE
    place(mic, mic1, lead_s)
    sys1_at = max(lead_s + 0.5, mic1_end - overlap_s)
    place(system, sys1, sys1_at)
    after_pause = sys1_at + len(sys1) / RATE + pause_s
    place(mic, mic2, after_pause)
    place(system, sys2, after_pause + len(mic2) / RATE + 0.5)
    seconds = max(len(mic), len(system)) / RATE
    for track in (mic, system):
        track.extend([0] * (int(seconds * RATE) - len(track)))
    noise = random.Random(42)
    for i, value in enumerate(mic):
        mic[i] = max(-32768, min(32767, value + noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK)))
    paths = {"mic": os.path.join(folder, "meeting-mic.wav"), "system": os.path.join(folder, "meeting-system.wav")}
    write_wav(paths["mic"], mic)
    write_wav(paths["system"], system)
    return dict(paths, seconds=seconds, mic_at=lead_s, system_at=sys1_at)


@contextlib.contextmanager
def play_meeting(pulse, tracks):
    """Plays the microphone's side into "headset" and the system side into "speakers"."""
    # A player the machine holds up for longer than its stream's buffer leaves a silent gap in
    # what the sink plays, which no meeting program's audio has; a buffer of several seconds
    # rides out a busy machine (the file is read at once, so playback starts as soon). A
    # recording that has just started has its outputs play out the audio they rendered ahead
    # while idle (up to two seconds); a player started before that ends would be heard late.
    pulse.wait_until_outputs_play_at_once()
    players = [subprocess.Popen(["paplay", f"--device={sink}", f"--latency-msec={PLAYER_BUFFER_MS}", tracks[side]],
                                env=pulse.daemon_env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
               for side, sink in (("mic", "headset"), ("system", "speakers"))]
    try:
        yield players
    finally:
        for player in players:
            if player.poll() is None:
                player.terminate()
            player.wait(timeout=10)


def wait_played(players, timeout_s):
    for player in players:
        code = player.wait(timeout=timeout_s)
        if code != 0:
            raise Failure(f"paplay ended with {code}")


@contextlib.contextmanager
def room_noise(pulse):
    """The microphone's faint room noise, played into "headset" for as long as the block runs.
    A recording started inside it hears its microphone's room from its first moment, as a real
    one does, however long the test takes to set its meeting going: a microphone of digital
    silence at the start would be taken for a dead one and restarted, at a moment that depends
    on how busy the machine is."""
    noise = random.Random(11)
    block = array.array("h", (noise.randint(-MIC_NOISE_PEAK, MIC_NOISE_PEAK) for _ in range(RATE))).tobytes()
    player = subprocess.Popen(["pacat", "--playback", "--raw", "--device=headset", "--format=s16le",
                               f"--rate={RATE}", "--channels=1", f"--latency-msec={ROOM_NOISE_BUFFER_MS}"],
                              env=pulse.daemon_env, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = threading.Event()

    def feed():
        # The pipe's back-pressure paces the writes at the sink's rate.
        try:
            while not stop.is_set():
                player.stdin.write(block)
                player.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    try:
        deadline = time.monotonic() + 15
        while "pacat" not in pulse.pactl("list", "sink-inputs").stdout:
            if player.poll() is not None or time.monotonic() > deadline:
                raise Failure("the room noise's player did not start")
            time.sleep(0.1)
        yield player
    finally:
        stop.set()
        player.terminate()
        try:
            player.wait(timeout=10)
        except subprocess.TimeoutExpired:
            player.kill()
            player.wait(timeout=10)
        feeder.join(timeout=10)

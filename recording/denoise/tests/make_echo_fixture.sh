#!/usr/bin/env bash
# Builds the echo-cancellation fixture in OUT_DIR: 24 s at 16 kHz mono.
#   far (system.wav): a woman's voice 0-10 s and 14-20 s over a faint floor
#   near (near.wav):  a man's voice 10-14 s and 20-24 s
#   mic (mic.wav):    near + far delayed by DELAY_MS, halved, low-passed at
#                     3.5 kHz, plus pink room noise
# Each WAV also comes as headerless 16-bit samples (.raw).
# Usage: make_echo_fixture.sh OUT_DIR [DELAY_MS]
set -euo pipefail
# sox seeds its noise and dither from the clock unless told to repeat itself;
# a fixture that changes from run to run makes the echo tests flaky.
export SOX_OPTS="-R"
out=$1
delay_ms=${2:-120}
cd "$out"
espeak-ng -v en-us -s 150 -w near_voice.wav \
  "Good morning everyone. Thank you for joining the planning meeting today. Let us begin with the budget for the next quarter."
espeak-ng -v en-us+f3 -s 160 -w far_voice.wav \
  "Hello from the remote office. We finished the migration last week and the new servers are running well. The numbers look good and the customers are happy with the change. We still need two more weeks for the final report."
fmt=(-r 16000 -c 1 -b 16 -e signed-integer)
fit() { # fit IN OUT START LENGTH: a stretch of IN, padded with silence to LENGTH seconds
  sox "$1" "${fmt[@]}" "$2" rate 16000 trim "$3" "$4" pad 0 "$4" trim 0 "$4"
}
fit near_voice.wav near4.wav 0 4
fit far_voice.wav far10.wav 0 10
fit far_voice.wav far6.wav 4 6
sox -n "${fmt[@]}" sil4.wav trim 0 4
sox -n "${fmt[@]}" sil6.wav trim 0 6
sox -n "${fmt[@]}" sil10.wav trim 0 10
sox far10.wav sil4.wav far6.wav sil4.wav far_clean.wav
sox sil10.wav near4.wav sil6.wav near4.wav near.wav
sox -n "${fmt[@]}" floor.wav synth 24 whitenoise vol 0.0005
sox -m -v 1 far_clean.wav -v 1 floor.wav system.wav
sox far_clean.wav echo.wav delay "$((delay_ms * 16))s" trim 0 24 vol 0.5 lowpass 3500
sox -n "${fmt[@]}" room.wav synth 24 pinknoise vol 0.003
sox -m -v 1 near.wav -v 1 echo.wav -v 1 room.wav mic.wav
for f in near system mic echo; do sox "$f.wav" -t raw -e signed-integer -b 16 -c 1 -r 16000 "$f.raw"; done

#!/usr/bin/env bash
# Builds the audio import fixtures in OUT_DIR once (later calls find them):
# the same 3 s sweep in every container and codec imports take, and the
# files imports must judge or refuse. Safe to call from parallel tests.
# Usage: make_import_fixtures.sh OUT_DIR
set -euo pipefail
out=$1
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9
# The marker names the fixture set: a folder of an older set is made again.
[ -f "$out/.done-3" ] && exit 0
rm -rf "$out.tmp"
mkdir -p "$out.tmp"
cd "$out.tmp"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# The source: a 3 s sweep at 44.1 kHz, 132300 samples.
sox -n -r 44100 -c 1 -b 16 sweep44.wav synth 3 sine 300-3000 vol 0.3
sox -n -r 16000 -c 1 -b 16 sweep16.wav synth 3 sine 300-3000 vol 0.3
sox -n -r 48000 -c 1 -b 16 sweep48.wav synth 3 sine 300-3000 vol 0.3
sox -n -r 8000 -c 1 -b 16 sweep8.wav synth 3 sine 300-3000 vol 0.3
# Stereo whose right channel is silent.
sox -n -r 16000 -c 1 -b 16 silent16.wav trim 0 3
sox -M sweep16.wav silent16.wav left_only.wav
# Digital silence, and a sine driven 12 dB past full scale, which clips.
sox -n -r 16000 -c 1 -b 16 silence.wav trim 0 3
sox -n -r 16000 -c 1 -b 16 clipping.wav synth 3 sine 200 gain 12 2>/dev/null

ff -i sweep44.wav -c:a flac sweep.flac
ff -i sweep44.wav -c:a flac -f flac pipe:1 > sweep_unsized.flac
ff -i sweep44.wav -c:a libmp3lame -b:a 96k sweep.mp3
ff -i sweep44.wav -c:a aac -b:a 96k sweep.m4a
ff -i sweep44.wav -c:a aac -b:a 96k -movflags use_metadata_tags \
  -metadata iTunSMPB=" 00000000 00000400 00000000 00000000000204CC" sweep_gapless.m4a
ff -i sweep44.wav -c:a alac sweep_alac.m4a
ff -i sweep44.wav -c:a aac -b:a 96k -f adts sweep.aac
ff -i sweep44.wav -c:a libvorbis -q:a 4 sweep.ogg
ff -i sweep48.wav -c:a libopus -b:a 32k sweep_opus.ogg
# Opus outside Ogg, which imports refuse.
ff -i sweep48.wav -c:a libopus -b:a 32k sweep_opus.mp4
# A codec imports do not take, in a container they do.
ff -i sweep16.wav -c:a adpcm_ima_wav sweep_adpcm.wav
ff -i sweep44.wav -c:a flac -f ogg sweep_flac.oga
# Shorter than the AAC priming: 441 samples.
sox -n -r 44100 -c 1 -b 16 short44.wav synth 0.01 sine 440 vol 0.3
ff -i short44.wav -c:a aac -b:a 96k short.m4a
printf 'This is a text file with a music name.\n' > notes.mp3
# Cut short: half of the WAV and half of the MP3.
head -c $(( $(stat -c %s sweep44.wav) / 2 )) sweep44.wav > truncated.wav
head -c $(( $(stat -c %s sweep.mp3) / 2 )) sweep.mp3 > truncated.mp3

touch .done-3
cd ..
rm -rf "$out"
mv "$out.tmp" "$out"

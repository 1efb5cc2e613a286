#pragma once
// Ogg Opus imports, through the app's own libopus reader (the one that
// reads meeting.opus) rather than FFmpeg: the stream's pre-skip and end
// padding come off, both channels of a stereo file are mixed to one, and
// the samples come out at 16 kHz, the rate of every session track.
//
// Thread contract: blocking work for a worker thread; calls share nothing.

#include <cstdint>
#include <functional>
#include <span>

#include "mono_decoder.h"

namespace tavik::audio_import {

// Whether the source begins as an Ogg Opus stream. A file is read from its
// start and left at its start again.
ImportResult<bool> is_ogg_opus(ImportSource& source);

// Decodes the whole source, handing the 16 kHz mono samples to `sink` in
// runs of about a page. Gives the number of samples handed over. Errors:
// Decode with the reader's text, Decode "the audio is longer than ..."
// past `max_seconds`, Decode "more than 60 seconds of audio without a
// granule position" as soon as that much piles up (the reader checks it at
// every packet), NoAudio for a stream without a sample; the
// sink's error ends the decoding with it.
using MonoRunSink = std::function<ImportResult<void>(std::span<const std::int16_t> mono)>;
ImportResult<std::uint64_t> decode_ogg_opus_import(ImportSource source, std::uint64_t max_seconds,
                                                   const MonoRunSink& sink);

}  // namespace tavik::audio_import

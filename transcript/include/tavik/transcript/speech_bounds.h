#pragma once
// Where speech begins and ends inside a span of a track's audio, so that a
// segment's loosely placed bounds can be moved onto its words: 100 ms
// frames within 20 dB of the loudest (and not below −55 dBFS) count as
// speech, with 120 ms kept before and after.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <utility>

#include "tavik/transcript/wav_audio.h"

namespace tavik::transcript {

// (start_ms, end_ms) inside [from_ms, min(to_ms, the audio's end)); none
// when the span is empty or its loudest frame is below −55 dBFS.
std::optional<std::pair<std::uint32_t, std::uint32_t>> speech_bounds(const WavAudio& audio, std::uint32_t from_ms,
                                                                     std::uint32_t to_ms);

}  // namespace tavik::transcript

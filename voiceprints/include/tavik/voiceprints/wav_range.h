#pragma once
// A stretch of a session's chunk audio as mono 16-bit samples at 16 kHz,
// read straight from the chunk WAV whether it is stored plain or sealed.
// The reader moves to the first wanted sample instead of decoding the file
// from its start, averages the channels of each instant, and tolerates a
// recording cut short.
//
// Thread contract: any thread, several calls at once; each call opens its
// own handle and closes it. Blocks on the file system.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::voiceprints {

// The samples from start_ms × 16 up to min(start_ms + len_ms, end_ms) × 16
// (16 samples per millisecond; the sum saturates at 2³² − 1), each the
// channels' mean truncated toward zero. Integer PCM of 8 bits (b − 128,
// not scaled) and 16 bits is read; other sample sizes give no samples. The
// result may be shorter than asked (the data ended, a read failed) or empty.
//
// Errors: Io when the file cannot be opened or read before its data, for a
// sealed line file ("not a stream: {path}"), for a sealed stream outside
// every session folder ("sealed file outside a session: {path}") and when
// no session key opens it; Wav for header and format faults; Decode
// "{path}: sample rate {rate} != 16000" for another rate (even for an empty
// range).
VoiceprintResult<std::vector<std::int16_t>> read_wav_range(const std::filesystem::path& path, std::uint32_t start_ms,
                                                           std::uint32_t end_ms, std::uint32_t len_ms);

}  // namespace tavik::voiceprints

#pragma once
// meeting.opus: the session's compressed audio, an Ogg-Opus stream (RFC
// 3533, RFC 7845) of 16 kHz speech, mono or stereo. Stereo files carry the
// microphone as the first (left) channel and the system audio as the
// second (right); readers rely on that order.
//
// Written sealed when its session folder is sealed, read plain or sealed.
// Decoding takes off the encoder's delay and the padding of the last frame
// by the stream's pre-skip and granule positions, so a decoded track has
// exactly the samples that were encoded, at the same places. Streams
// written before the delay was recorded (pre-skip 0) decode the same way.
//
// Every failure is a RecordingError of kind Io naming the file, whose I/O
// error is either the file system's or one of kind Other with the codec's
// text (see ogg_opus_stream.h for the texts).
//
// Thread contract: plain functions; any thread; blocking file work.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/compress/opus_format.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::compress {

// Encodes interleaved samples (2 channels when `channels` is 2, else 1)
// into `path`, a temporary name chosen by the caller. The file is sealed
// when `final_path` (the name it will be renamed to; sealing binds a file
// to its name) lies in a session folder. Returns the written file's size
// in bytes (0 when it cannot be read). Nothing is created when the input
// is refused or the encoder cannot be set up; after a later failure the
// caller removes the partial file.
session_store::RecordingResult<std::uint64_t> encode_ogg_opus(std::span<const std::int16_t> samples,
                                                              std::uint8_t channels, std::uint32_t sample_rate,
                                                              std::uint32_t bitrate_kbps,
                                                              const std::filesystem::path& path,
                                                              const std::filesystem::path& final_path);

// Decodes the file back to interleaved 16 kHz samples and its channel
// count (a header count of 0 reads as 1; more than 2 is refused).
session_store::RecordingResult<DecodedOpus> decode_ogg_opus(const std::filesystem::path& path);

// Receives decoded samples, interleaved, in order, with the channel count.
using OpusSampleSink =
    std::function<base::IoResult<void>(std::uint8_t channels, std::span<const std::int16_t> interleaved)>;

// Decodes the file as decode_ogg_opus does, but piece by piece: the sink
// gets the samples in runs of about a second while the file is read, so a
// long recording is never held whole. Gives the channel count. A sink
// error ends the decoding with that error.
session_store::RecordingResult<std::uint8_t> stream_decode_ogg_opus(const std::filesystem::path& path,
                                                                    const OpusSampleSink& sink);

// Splits interleaved stereo into (left, right) = (microphone, system); a
// single trailing sample goes to both.
std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> split_stereo_tracks(
    std::uint8_t channels, std::span<const std::int16_t> samples);

// The file as a small telephone-band WAV (8 kHz μ-law, mono) for playback.
session_store::RecordingResult<std::vector<std::uint8_t>> decode_opus_to_mulaw_wav(const std::filesystem::path& path);

}  // namespace tavik::compress

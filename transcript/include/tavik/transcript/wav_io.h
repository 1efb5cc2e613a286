#pragma once
// Reading chunk audio and writing derived WAV files, plain or sealed alike.
//
// Reading is tolerant: a file whose tail cannot be read (cut short by a
// crash, a copy that stopped) gives the samples before it, with one
// warning, instead of an error. Integer PCM of 8, 16, 24 and 32 bits and
// 32-bit float are read; several channels are mixed down to mono; the
// file's own sample rate is kept.
//
// Writing is atomic and durable: a temporary sibling, flushed to disk,
// renamed over the target, then the folder flushed. Files inside a sealed
// session folder are written sealed.
//
// Thread contract: any thread, several at once; writers of one target are
// kept apart by unique temporary names and the session folder's lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/base/io_error.h"
#include "tavik/transcript/wav_audio.h"

namespace tavik::transcript {

// A failed read or write with the path concerned (the target for writes).
using WavIoError = audio_engine::WavFileError;
template <typename T>
using WavIoResult = std::expected<T, WavIoError>;

// All samples of an open reader, interleaved, as floats; integers scaled
// by 2^(bits − 1). A tail that cannot be read ends the samples with one
// warning; a failure before the first sample is the error.
WavIoResult<std::vector<float>> read_samples_f32_tolerant(audio_engine::WavReader& reader,
                                                          const std::filesystem::path& path);

// The mean of every frame of `channels` samples; a last incomplete frame is
// averaged over what it has. Fewer than two channels: unchanged.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

WavIoResult<WavAudioF32> read_wav_mono_f32(const std::filesystem::path& path);
WavIoResult<WavAudio> read_wav_tolerant(const std::filesystem::path& path);

// The path and an I/O error (kind Other) carrying the WAV error's text.
std::pair<std::filesystem::path, base::IoError> wav_error_to_io(const WavIoError& error);

// Writes mono 16-bit PCM atomically; the target never holds a partial file.
WavIoResult<void> write_wav_file(const std::filesystem::path& path, std::span<const std::int16_t> samples,
                                 std::uint32_t sample_rate);

// The same file written whole under `temp` (flushed, not renamed): sealed
// for the name `target`, so that renaming `temp` over `target` later gives
// a readable file there. For changes that must land together with others;
// the caller renames or removes `temp`.
WavIoResult<void> write_wav_file_as(const std::filesystem::path& temp, const std::filesystem::path& target,
                                    std::span<const std::int16_t> samples, std::uint32_t sample_rate);

}  // namespace tavik::transcript

#pragma once
// Denoising one chunk's microphone file: read it (plain or sealed), run it
// through the noise suppressor, and write the result as a new mono 16-bit
// session WAV of exactly as many samples, sealed when its session folder
// is sealed.
//
// The output goes to a temporary sibling that replaces the target by a
// rename once it is complete, so a crash leaves either the old file or
// the new one, never a partial file under the target's name.
//
// Thread contract: blocking; any thread; calls share nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/denoise/denoise_error.h"

namespace tavik::denoise {

// A chunk WAV read for denoising: every 16-bit sample in file order as one
// signal (channels are not told apart) at the file's rate.
struct DenoiseInput {
  std::vector<float> samples;  // v / 32768
  std::uint32_t sample_rate = 0;
};

// Reads the file. 8-bit samples are re-centred; other widths and float
// samples fail. A data chunk cut short is read up to its end (whole frames
// only). Errors are of kind Wav with the reader's text.
std::expected<DenoiseInput, DenoiseError> read_denoise_input(const std::filesystem::path& path);

// Suppresses the noise of what was read and writes it to `output`.
std::expected<void, DenoiseError> denoise_to_file(const DenoiseInput& input, const std::filesystem::path& output);

// The whole call: read, suppress, write. Errors: Wav (reading or writing),
// Denoise ("empty input", "model init: {}", "resample up: {}", "process:
// {}", "resample down: {}").
std::expected<void, DenoiseError> denoise_wav_file(const std::filesystem::path& input,
                                                   const std::filesystem::path& output);

// Writes 16-bit little-endian mono sample bytes at `sample_rate` as the
// session WAV `path`, through a temporary sibling and a rename.
base::IoResult<void> write_denoised_wav(const std::filesystem::path& path, std::uint32_t sample_rate,
                                        std::span<const std::uint8_t> sample_bytes);

}  // namespace tavik::denoise

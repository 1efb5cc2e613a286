/*
 * Reads a WAV file into float samples, denoises them and writes the result as a 16-bit mono WAV at
 * the same sample rate. The output is built under a temporary name and renamed into place once it
 * is complete and synced, so a reader of the final path does not meet a half-written file.
 */
#include "tavik/denoise/denoise_wav.h"

#include <algorithm>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/denoise/denoise_signal.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/syncsafe/writer_temporary.h"

namespace tavik::denoise {
namespace {

// The end of the data comes early: a copy that stopped or a writer that
// died. What came before it is kept.
bool is_cut_short(const audio_engine::WavError& error) {
  // The early end of file has no operating system error code, so it is recognised by its text. If
  // that wording changes, cut-short recordings are refused instead of being kept.
  return error.kind() == audio_engine::WavError::Kind::UnfinishedSample ||
         (error.kind() == audio_engine::WavError::Kind::Io && error.io_error() && !error.io_error()->is_os_error() &&
          error.io_error()->to_string() == "unexpected end of file");
}

}  // namespace

std::expected<DenoiseInput, DenoiseError> read_denoise_input(const std::filesystem::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(DenoiseError::wav(reader.error().error.to_string()));
  DenoiseInput input;
  input.sample_rate = reader->format().sample_rate;
  input.samples.reserve(reader->sample_count());
  for (;;) {
    auto sample = reader->next_i16();
    if (!sample) {
      if (!is_cut_short(sample.error())) return std::unexpected(DenoiseError::wav(sample.error().to_string()));
      const std::size_t channels = std::max<std::size_t>(1, reader->format().channels);
      // Drops an incomplete last frame, so that channels stay in step: with 2 channels, 7 samples
      // become 6.
      input.samples.resize(input.samples.size() / channels * channels);
      break;
    }
    // An empty optional is the regular end of the data.
    if (!*sample) break;
    input.samples.push_back(i16_to_float(**sample));
  }
  return input;
}

base::IoResult<void> write_denoised_wav(const std::filesystem::path& path, std::uint32_t sample_rate,
                                        std::span<const std::uint8_t> sample_bytes) {
  syncsafe::WriterTemporary held(path);
  const std::filesystem::path& temporary = held.path();
  const sealfile::WavSpec format{sample_rate, 1, 16};
  auto written = [&]() -> base::IoResult<void> {
    auto writer = [&] {
      // The folder's lock is held only while the file is created.
      const auto lock = sealfile::lock_session_file(path);
      return sealfile::create_session_audio_file(temporary, path, format);
    }();
    if (!writer) return std::unexpected(writer.error());
    if (auto done = writer->write(sample_bytes); !done) return done;
    auto file = std::move(*writer).finish();
    if (!file) return std::unexpected(file.error());
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (auto synced = file->sync(); !synced) return synced;
    if (auto closed = file->close(); !closed) return closed;
    // The lock is taken again for the rename alone, so the long write does not block others
    // working in the folder.
    const auto lock = sealfile::lock_session_file(path);
    return held.place([&] { return syncsafe::syncsafe_rename(temporary, path); });
  }();
  // The writer and the file are local to the lambda and gone by now. A failure to remove the
  // temporary is ignored, so that the caller sees the error that caused it.
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

std::expected<void, DenoiseError> denoise_wav_file(const std::filesystem::path& input,
                                                   const std::filesystem::path& output) {
  auto read = read_denoise_input(input);
  if (!read) return std::unexpected(read.error());
  return denoise_to_file(*read, output);
}

std::expected<void, DenoiseError> denoise_to_file(const DenoiseInput& input, const std::filesystem::path& output) {
  auto denoised = denoise_samples(input.samples, input.sample_rate);
  if (!denoised) return std::unexpected(denoised.error());
  std::vector<std::uint8_t> bytes;
  bytes.reserve(denoised->size() * 2);
  for (const float x : *denoised) {
    // WAV samples are little-endian, low byte first: -2 becomes 0xFFFE and is stored as FE FF. The
    // conversion to unsigned keeps the bit pattern and makes the shift plain.
    const auto v = static_cast<std::uint16_t>(float_to_i16_truncating(x));
    bytes.push_back(static_cast<std::uint8_t>(v));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  if (auto written = write_denoised_wav(output, input.sample_rate, bytes); !written) {
    return std::unexpected(DenoiseError::wav(written.error().to_string()));
  }
  return {};
}

}  // namespace tavik::denoise

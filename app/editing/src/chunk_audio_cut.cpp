#include "chunk_audio_cut.h"

#include <fmt/format.h>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/base/try.h"

namespace tavik::editing {

namespace fs = std::filesystem;

namespace {

struct WavSamples {
  std::vector<std::int16_t> samples;
  std::uint32_t sample_rate = 0;
};

// The data ended before the header said it would: what came before stays.
bool ends_early(const audio_engine::WavError& error) {
  if (error.kind() == audio_engine::WavError::Kind::UnfinishedSample) return true;
  const auto& io = error.io_error();
  return error.kind() == audio_engine::WavError::Kind::Io && io && !io->is_os_error() && io->is(std::errc::io_error);
}

EditResult<WavSamples> read_whole(const fs::path& path) {
  const auto read_error = [&path](const std::string& text) {
    return AppError::io(fmt::format("read {}: {}", path.string(), text));
  };
  auto reader = audio_engine::open_wav_file(path);
  if (!reader) return std::unexpected(read_error(reader.error().error.to_string()));
  const audio_engine::WavFormat format = reader->format();
  if (format.channels != 1 || format.bits_per_sample != 16 ||
      format.sample_format != audio_engine::WavSampleFormat::Int) {
    return std::unexpected(AppError::config(fmt::format("cannot cut {}: only 16-bit mono audio can be cut", path.string())));
  }
  if (format.sample_rate == 0) {
    return std::unexpected(AppError::config(fmt::format("cannot cut {}: its header names no sample rate", path.string())));
  }
  WavSamples audio{.samples = {}, .sample_rate = format.sample_rate};
  audio.samples.reserve(reader->sample_count());
  while (true) {
    auto sample = reader->next_i16();
    if (!sample) {
      if (ends_early(sample.error())) break;
      return std::unexpected(read_error(sample.error().to_string()));
    }
    if (!*sample) break;
    audio.samples.push_back(**sample);
  }
  return audio;
}

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

}  // namespace

std::uint64_t samples_before(std::uint64_t offset_ms, std::uint32_t rate) {
  // The offset lies inside one chunk (at most seven days), so the product
  // stays far below 2^64 at any 32-bit rate.
  return offset_ms * rate / 1000;
}

EditResult<std::vector<TrackCut>> cut_chunk_audio(const fs::path& folder, const recording::ChunkManifest& chunk,
                                                  std::uint64_t offset_ms) {
  std::vector<TrackCut> cuts;
  for (const fs::path& relative : chunk_wav_paths(chunk)) {
    const fs::path path = folder / relative;
    if (!is_plain_file(path)) continue;
    WavSamples audio = TRY(read_whole(path));
    const std::uint64_t cut_index = samples_before(offset_ms, audio.sample_rate);
    if (audio.samples.size() <= cut_index) continue;
    cuts.push_back(TrackCut{.relative = relative,
                            .sample_rate = audio.sample_rate,
                            .cut_index = cut_index,
                            .samples = std::move(audio.samples)});
  }
  return cuts;
}

}  // namespace tavik::editing

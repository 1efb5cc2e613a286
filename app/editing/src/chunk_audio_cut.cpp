#include "chunk_audio_cut.h"

#include <fmt/format.h>

#include "tavik/base/try.h"
#include "tavik/sealfile/session_file_reader.h"

namespace tavik::editing {

namespace fs = std::filesystem;

namespace {


// The whole data of the file read in large pieces: a sealed stream's
// segments are opened many at a time and a plain file is read as it lies.
// Data that ends before its header said (a crash, a header that lies)
// gives what is there; a sealed segment that does not open is an error.
EditResult<std::vector<std::int16_t>> read_whole(const fs::path& path) {
  const auto read_error = [&path](const std::string& text) {
    return AppError::io(fmt::format("read {}: {}", path.string(), text));
  };
  auto reader = sealfile::open_session_file_reader(path);
  if (!reader) return std::unexpected(read_error(reader.error().to_string()));
  const std::optional<sealfile::WavSpec>& format = reader->wav_spec();
  if (!format) return std::unexpected(read_error("not a WAV file"));
  if (format->channels != 1 || format->bits_per_sample != 16) {
    return std::unexpected(AppError::config(fmt::format("cannot cut {}: only 16-bit mono audio can be cut", path.string())));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader->length()));
  auto got = reader->read_full(bytes);
  if (!got) return std::unexpected(read_error(got.error().to_string()));
  std::vector<std::int16_t> samples(*got / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  return samples;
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
                                                  std::uint64_t offset_ms, std::uint32_t rate) {
  std::vector<TrackCut> cuts;
  const std::uint64_t cut_index = samples_before(offset_ms, rate);
  for (const fs::path& relative : chunk_wav_paths(chunk)) {
    const fs::path path = folder / relative;
    if (!is_plain_file(path)) continue;
    std::vector<std::int16_t> samples = TRY(read_whole(path));
    if (samples.size() <= cut_index) continue;
    cuts.push_back(TrackCut{.relative = relative, .cut_index = cut_index, .samples = std::move(samples)});
  }
  return cuts;
}

}  // namespace tavik::editing

#include "tavik/voiceprints/wav_range.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/base/utf8.h"
#include "tavik/sealfile/session_file_reader.h"

namespace tavik::voiceprints {

namespace {

constexpr std::uint32_t SAMPLE_RATE = 16000;
constexpr std::uint64_t SAMPLES_PER_MS = 16;
// The most data a WAV's 32-bit sizes can describe.
constexpr std::uint64_t MAX_DATA_BYTES = 4294967295ULL - 36;
constexpr std::size_t READ_BYTES = 64 * 1024;

std::string display(const std::filesystem::path& path) { return base::utf8_lossy(path.native()); }

// The wanted frames [first, last).
struct FrameRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

FrameRange frame_range(std::uint32_t start_ms, std::uint32_t end_ms, std::uint32_t len_ms) {
  const std::uint64_t sum = std::min<std::uint64_t>(std::uint64_t{start_ms} + len_ms, 0xFFFFFFFFULL);
  const std::uint64_t stop_ms = std::min<std::uint64_t>(sum, end_ms);
  // In 64 bits: a start past 74 hours reads nothing rather than wrapping
  // back to the start of the file.
  return {std::uint64_t{start_ms} * SAMPLES_PER_MS, stop_ms * SAMPLES_PER_MS};
}

VoiceprintResult<void> check_rate(const std::filesystem::path& path, std::uint32_t rate) {
  if (rate == SAMPLE_RATE) return {};
  return std::unexpected(
      VoiceprintError::decode(display(path) + ": sample rate " + std::to_string(rate) + " != 16000"));
}

// Where the first wanted frame starts, in bytes from the first sample.
VoiceprintResult<std::uint64_t> seek_offset(const std::filesystem::path& path, std::uint64_t first,
                                            std::uint64_t frame_bytes) {
  if (frame_bytes != 0 && first > std::numeric_limits<std::uint64_t>::max() / frame_bytes) {
    return std::unexpected(VoiceprintError::decode(display(path) + ": seek: seek before the start"));
  }
  return first * frame_bytes;
}

std::int16_t mean_of(std::int32_t sum, std::uint16_t channels) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(sum / channels, -32768, 32767));
}

// The format the header of a sealed stream or a plain WAV names, checked by
// the WAV reader as any WAV header is.
audio_engine::WavResult<audio_engine::WavFormat> checked_format(const sealfile::WavSpec& spec) {
  const auto header = sealfile::wav_header(spec, 0);
  auto reader = audio_engine::WavReader::open(audio_engine::wav_memory_source(header));
  if (!reader) return std::unexpected(std::move(reader).error());
  return reader->format();
}

// Frames read straight from the data: the position moved to the first
// wanted frame, then whole frames until the range, the data or the reads
// end.
std::vector<std::int16_t> read_direct(sealfile::SessionFileReader& reader, const audio_engine::WavFormat& format,
                                      std::uint64_t offset, std::uint64_t frames, std::uint64_t data_length) {
  const std::size_t width = format.bytes_per_sample;
  const std::size_t frame_bytes = width * format.channels;
  std::vector<std::int16_t> out;
  if (offset >= data_length) return out;
  frames = std::min(frames, (data_length - offset) / frame_bytes);
  out.reserve(static_cast<std::size_t>(frames));
  reader.set_position(offset);
  std::vector<std::uint8_t> buffer(std::max(READ_BYTES / frame_bytes, std::size_t{1}) * frame_bytes);
  while (out.size() < frames) {
    const std::uint64_t wanted = std::min<std::uint64_t>((frames - out.size()) * frame_bytes, buffer.size());
    auto got = reader.read_full(std::span(buffer).first(static_cast<std::size_t>(wanted)));
    if (!got) break;
    const std::size_t whole = *got / frame_bytes;
    for (std::size_t f = 0; f < whole; ++f) {
      const std::uint8_t* p = buffer.data() + f * frame_bytes;
      std::int32_t sum = 0;
      for (std::size_t c = 0; c < format.channels; ++c, p += width) {
        sum += width == 1 ? std::int32_t{p[0]} - 128 : std::int32_t{static_cast<std::int16_t>(p[0] | (p[1] << 8))};
      }
      out.push_back(mean_of(sum, format.channels));
    }
    if (*got < wanted) break;
  }
  return out;
}

// Any byte source the WAV reader parses, read from the session file reader.
class ReaderSource : public audio_engine::WavByteSource {
 public:
  explicit ReaderSource(sealfile::SessionFileReader reader) : m_reader(std::move(reader)) {}
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_reader.read(buffer); }

 private:
  sealfile::SessionFileReader m_reader;
};

// A file whose header only the full parse understands (a sealed stream
// holding a whole WAV file, chunk layouts the recorder never writes): the
// samples before the range are read and dropped.
VoiceprintResult<std::vector<std::int16_t>> read_parsed(const std::filesystem::path& path,
                                                        sealfile::SessionFileReader file, FrameRange range) {
  auto reader = audio_engine::WavReader::open(std::make_unique<ReaderSource>(std::move(file)));
  if (!reader) return std::unexpected(VoiceprintError::wav(std::move(reader).error()));
  const audio_engine::WavFormat format = reader->format();
  if (auto rate = check_rate(path, format.sample_rate); !rate) return std::unexpected(rate.error());
  std::vector<std::int16_t> out;
  if (range.last <= range.first) return out;
  const std::uint64_t frame_bytes = std::uint64_t{format.bytes_per_sample} * format.channels;
  if (auto offset = seek_offset(path, range.first, frame_bytes); !offset) return std::unexpected(offset.error());
  if (format.sample_format != audio_engine::WavSampleFormat::Int ||
      (format.bits_per_sample != 8 && format.bits_per_sample != 16)) {
    return out;
  }
  const std::uint64_t frames = reader->frame_count();
  if (range.first >= frames) return out;
  for (std::uint64_t skip = range.first * format.channels; skip > 0; --skip) {
    auto sample = reader->next_i16();
    if (!sample || !*sample) return out;
  }
  const std::uint64_t wanted = std::min(range.last, frames) - range.first;
  out.reserve(static_cast<std::size_t>(wanted));
  while (out.size() < wanted) {
    std::int32_t sum = 0;
    for (std::uint16_t c = 0; c < format.channels; ++c) {
      auto sample = reader->next_i16();
      if (!sample || !*sample) return out;
      sum += **sample;
    }
    out.push_back(mean_of(sum, format.channels));
  }
  return out;
}

}  // namespace

VoiceprintResult<std::vector<std::int16_t>> read_wav_range(const std::filesystem::path& path, std::uint32_t start_ms,
                                                           std::uint32_t end_ms, std::uint32_t len_ms) {
  auto reader = sealfile::open_session_file_reader(path);
  if (!reader) return std::unexpected(VoiceprintError::io(std::move(reader).error()));
  const FrameRange range = frame_range(start_ms, end_ms, len_ms);
  if (!reader->wav_spec()) return read_parsed(path, std::move(*reader), range);

  // A sealed WAV stream, or a plain WAV whose "fmt " chunk comes before
  // its "data": the samples start at content position 0.
  auto format = checked_format(*reader->wav_spec());
  if (!format) return std::unexpected(VoiceprintError::wav(std::move(format).error()));
  if (auto rate = check_rate(path, format->sample_rate); !rate) return std::unexpected(rate.error());
  if (range.last <= range.first) return std::vector<std::int16_t>();
  const std::uint64_t frame_bytes = std::uint64_t{format->bytes_per_sample} * format->channels;
  const std::uint64_t data_length = std::min(reader->length(), MAX_DATA_BYTES) / frame_bytes * frame_bytes;
  auto offset = seek_offset(path, range.first, frame_bytes);
  if (!offset) return std::unexpected(offset.error());
  if (format->bits_per_sample != 8 && format->bits_per_sample != 16) return std::vector<std::int16_t>();
  return read_direct(*reader, *format, *offset, range.last - range.first, data_length);
}

}  // namespace tavik::voiceprints

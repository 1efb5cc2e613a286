#include "tavik/audio_engine/wav_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tavik/base/try.h"
#include "tavik/sealfile/session_file_reader.h"

namespace tavik::audio_engine {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// Read ahead in pieces of this size; a sample never straddles a refill.
constexpr std::size_t READ_AHEAD_BYTES = 64 * 1024;

std::uint16_t u16_le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

base::IoError unexpected_end() { return base::IoError::custom(std::errc::io_error, "unexpected end of file"); }

class MemorySource final : public WavByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override {
    const std::size_t count = std::min(buffer.size(), m_bytes.size() - m_at);
    std::memcpy(buffer.data(), m_bytes.data() + m_at, count);
    m_at += count;
    return count;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::size_t m_at = 0;
};

class SessionAudioSource final : public WavByteSource {
 public:
  explicit SessionAudioSource(sealfile::SessionAudioReader reader) : m_reader(std::move(reader)) {}
  base::IoResult<std::size_t> read(std::span<std::uint8_t> buffer) override { return m_reader.read(buffer); }

 private:
  sealfile::SessionAudioReader m_reader;
};

}  // namespace

WavError WavError::io(base::IoError error) {
  WavError e(Kind::Io);
  e.m_io = std::move(error);
  return e;
}

WavError WavError::format(std::string reason) {
  WavError e(Kind::Format);
  e.m_reason = std::move(reason);
  return e;
}

std::string WavError::to_string() const {
  switch (m_kind) {
    case Kind::Io: return m_io ? m_io->to_string() : std::string("I/O error");
    case Kind::Format: return "malformed WAV file: " + m_reason;
    case Kind::TooWide: return "the sample has more bits than the destination type";
    case Kind::UnfinishedSample: return "the data ends inside a sample";
    case Kind::Unsupported: return "the WAV format of the file is not supported";
    case Kind::SampleFormatMismatch: return "the sample format differs from the destination format";
  }
  return {};
}

std::string WavFileError::to_string() const { return "wav " + path.string() + ": " + error.to_string(); }

std::unique_ptr<WavByteSource> wav_memory_source(std::span<const std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(bytes);
}

WavReader::WavReader(WavReader&&) noexcept = default;
WavReader& WavReader::operator=(WavReader&&) noexcept = default;
WavReader::~WavReader() = default;

WavResult<WavReader> WavReader::open(std::unique_ptr<WavByteSource> source) {
  WavReader reader;
  reader.m_source = std::move(source);
  reader.m_buffer.reserve(READ_AHEAD_BYTES);
  TRY(reader.parse_header());
  return reader;
}

WavResult<void> WavReader::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (m_buffer_at < m_buffer.size()) {
      const std::size_t count = std::min(out.size() - done, m_buffer.size() - m_buffer_at);
      std::memcpy(out.data() + done, m_buffer.data() + m_buffer_at, count);
      m_buffer_at += count;
      done += count;
      continue;
    }
    m_buffer.resize(READ_AHEAD_BYTES);
    m_buffer_at = 0;
    auto got = m_source->read(m_buffer);
    if (!got) {
      m_buffer.clear();
      return std::unexpected(WavError::io(std::move(got).error()));
    }
    m_buffer.resize(*got);
    if (*got == 0) {
      m_source_ended = true;
      return std::unexpected(WavError::io(unexpected_end()));
    }
  }
  return {};
}

WavResult<void> WavReader::skip(std::uint64_t count) {
  std::array<std::uint8_t, 4096> scratch{};
  while (count > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    TRY(read_exact(std::span(scratch).first(piece)));
    count -= piece;
  }
  return {};
}

WavResult<void> WavReader::parse_format_chunk(std::uint32_t size) {
  if (size < 16) return std::unexpected(WavError::format("the fmt chunk is shorter than 16 bytes"));
  std::array<std::uint8_t, 40> fmt{};
  const std::size_t kept = std::min<std::size_t>(size, fmt.size());
  TRY(read_exact(std::span(fmt).first(kept)));
  TRY(skip(std::uint64_t{size} - kept + (size % 2)));

  std::uint16_t code = u16_le(&fmt[0]);
  const std::uint16_t channels = u16_le(&fmt[2]);
  const std::uint32_t sample_rate = u32_le(&fmt[4]);
  const std::uint16_t block_align = u16_le(&fmt[12]);
  const std::uint16_t bits = u16_le(&fmt[14]);
  if (code == FORMAT_EXTENSIBLE) {
    // cbSize, valid bits, channel mask, then a GUID whose first two bytes
    // are the plain format code.
    if (size < 40 || u16_le(&fmt[16]) < 22) {
      return std::unexpected(WavError::format("the extensible fmt chunk is too short"));
    }
    code = u16_le(&fmt[24]);
  }
  WavSampleFormat sample_format = WavSampleFormat::Int;
  if (code == FORMAT_FLOAT) {
    sample_format = WavSampleFormat::Float;
  } else if (code != FORMAT_PCM) {
    return std::unexpected(WavError::unsupported());
  }
  if (channels == 0) return std::unexpected(WavError::format("the number of channels is zero"));
  if (bits == 0) return std::unexpected(WavError::format("the bits per sample are zero"));
  if (block_align % channels != 0) {
    return std::unexpected(WavError::format("the block size is not a whole number of samples"));
  }
  const auto bytes_per_sample = static_cast<std::uint16_t>(block_align / channels);
  if (std::uint32_t{bytes_per_sample} * 8 < bits) {
    return std::unexpected(WavError::format("the block size does not hold the bits per sample"));
  }
  m_format = WavFormat{.channels = channels,
                       .sample_rate = sample_rate,
                       .bits_per_sample = bits,
                       .sample_format = sample_format,
                       .bytes_per_sample = bytes_per_sample};
  return {};
}

WavResult<void> WavReader::parse_header() {
  std::array<std::uint8_t, 12> riff{};
  TRY(read_exact(riff));
  if (std::memcmp(riff.data(), "RIFF", 4) != 0) return std::unexpected(WavError::format("no RIFF tag found"));
  if (std::memcmp(riff.data() + 8, "WAVE", 4) != 0) return std::unexpected(WavError::format("no WAVE tag found"));
  bool have_format = false;
  for (;;) {
    std::array<std::uint8_t, 8> chunk{};
    if (auto read = read_exact(chunk); !read) {
      // Running out of chunks before "data" says what the file lacks.
      if (m_source_ended) {
        return std::unexpected(WavError::format(have_format ? "no data chunk found" : "no fmt chunk found"));
      }
      return std::unexpected(std::move(read).error());
    }
    const std::uint32_t size = u32_le(&chunk[4]);
    if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
      TRY(parse_format_chunk(size));
      have_format = true;
    } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
      if (!have_format) return std::unexpected(WavError::format("the data chunk comes before the fmt chunk"));
      if (size % m_format.bytes_per_sample != 0) {
        return std::unexpected(WavError::format("the data length is not a whole number of samples"));
      }
      const std::uint32_t samples = size / m_format.bytes_per_sample;
      if (samples % m_format.channels != 0) {
        return std::unexpected(WavError::format("the data length is not a whole number of frames"));
      }
      m_data_length = size;
      m_sample_count = samples;
      return {};
    } else {
      TRY(skip(std::uint64_t{size} + (size % 2)));
    }
  }
}

WavResult<std::optional<std::int32_t>> WavReader::next_raw() {
  if (m_samples_read >= m_sample_count) return std::optional<std::int32_t>{};
  const std::size_t width = m_format.bytes_per_sample;
  if (width > 4) return std::unexpected(WavError::unsupported());
  if (m_buffer.size() - m_buffer_at < width) {
    // Keep the partial sample, then read ahead behind it.
    const std::size_t left = m_buffer.size() - m_buffer_at;
    std::memmove(m_buffer.data(), m_buffer.data() + m_buffer_at, left);
    m_buffer.resize(READ_AHEAD_BYTES);
    m_buffer_at = 0;
    std::size_t have = left;
    while (have < width) {
      auto got = m_source->read(std::span(m_buffer).subspan(have));
      if (!got) {
        m_buffer.resize(have);
        return std::unexpected(WavError::io(std::move(got).error()));
      }
      if (*got == 0) break;
      have += *got;
    }
    m_buffer.resize(have);
    if (have == 0) return std::unexpected(WavError::io(unexpected_end()));
    if (have < width) return std::unexpected(WavError::unfinished_sample());
  }
  const std::uint8_t* p = m_buffer.data() + m_buffer_at;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint32_t{p[i]} << (8 * i);
  std::int32_t sample = 0;
  if (width == 1) {
    sample = static_cast<std::int32_t>(value) - 128;  // 8-bit samples are unsigned
  } else if (width < 4) {
    const unsigned shift = static_cast<unsigned>(32 - 8 * width);
    sample = static_cast<std::int32_t>(value << shift) >> shift;
  } else {
    sample = static_cast<std::int32_t>(value);
  }
  m_buffer_at += width;
  ++m_samples_read;
  return std::optional<std::int32_t>(sample);
}

WavResult<std::optional<std::int32_t>> WavReader::next_i32() {
  if (m_format.sample_format != WavSampleFormat::Int) return std::unexpected(WavError::sample_format_mismatch());
  if (m_format.bits_per_sample > 32) return std::unexpected(WavError::too_wide());
  return next_raw();
}

WavResult<std::optional<std::int16_t>> WavReader::next_i16() {
  if (m_format.sample_format != WavSampleFormat::Int) return std::unexpected(WavError::sample_format_mismatch());
  if (m_format.bits_per_sample > 16) return std::unexpected(WavError::too_wide());
  auto sample = TRY(next_raw());
  if (!sample) return std::optional<std::int16_t>{};
  return std::optional<std::int16_t>(static_cast<std::int16_t>(*sample));
}

WavResult<std::optional<float>> WavReader::next_f32() {
  if (m_format.sample_format != WavSampleFormat::Float) return std::unexpected(WavError::sample_format_mismatch());
  if (m_format.bits_per_sample != 32 || m_format.bytes_per_sample != 4) {
    return std::unexpected(WavError::unsupported());
  }
  auto raw = TRY(next_raw());
  if (!raw) return std::optional<float>{};
  float value = 0;
  std::memcpy(&value, &*raw, sizeof value);
  return std::optional<float>(value);
}

std::expected<WavReader, WavFileError> open_wav_file(const std::filesystem::path& path) {
  auto audio = sealfile::open_session_audio_reader(path);
  if (!audio) return std::unexpected(WavFileError{path, WavError::io(std::move(audio).error())});
  // Flagged, not logged: readers of a chunk that is still being recorded
  // see an unfinished stream every time, and only the caller knows whether
  // that is news.
  const bool unfinished = audio->unfinished();
  auto reader = WavReader::open(std::make_unique<SessionAudioSource>(std::move(*audio)));
  if (!reader) return std::unexpected(WavFileError{path, std::move(reader).error()});
  reader->set_unfinished_stream(unfinished);
  return std::move(*reader);
}

}  // namespace tavik::audio_engine

#include "tavik/sealfile/stream_reader.h"

#include <algorithm>
#include <cstring>

#include "io_errors.h"
#include "stored_source.h"
#include "stream_open_impl.h"

namespace tavik::sealfile {

namespace {
constexpr std::size_t PLAIN_WINDOW_BYTES = 65536;
// Whole segments opened by one read at most: bounds the stored bytes read
// from a file at once (256 KiB).
constexpr std::uint64_t MAX_SEGMENTS_PER_READ = 16;
}  // namespace

StreamReader::StreamReader(StreamReader&&) noexcept = default;
StreamReader& StreamReader::operator=(StreamReader&&) noexcept = default;
StreamReader::~StreamReader() = default;

StreamReader StreamReader::sealed(syncsafe::File file, OpenedStream opened) {
  StreamReader reader;
  reader.m_file = std::move(file);
  reader.m_length = opened.length();
  reader.m_wav_spec = opened.wav_spec;
  reader.m_sealed.emplace(Sealed{.stream_key = std::move(opened.stream_key),
                                 .final_plaintext = std::move(opened.final_plaintext),
                                 .final_index = opened.final_index,
                                 .cached_index = std::nullopt,
                                 .cached_plaintext = {},
                                 .scratch_plaintext = {},
                                 .stored = {}});
  return reader;
}

StreamReader StreamReader::sealed_in_memory(std::span<const std::uint8_t> stored, OpenedStream opened) {
  StreamReader reader = sealed(syncsafe::File(), std::move(opened));
  reader.m_memory = stored;
  return reader;
}

StreamReader StreamReader::plain(syncsafe::File file, std::uint64_t base_offset, std::uint64_t length,
                                 std::optional<WavSpec> wav_spec) {
  StreamReader reader;
  reader.m_file = std::move(file);
  reader.m_length = length;
  reader.m_wav_spec = wav_spec;
  reader.m_plain.emplace(Plain{.base_offset = base_offset, .window_start = 0, .window = {}});
  return reader;
}

base::IoResult<std::size_t> StreamReader::read(std::span<std::uint8_t> buffer) {
  if (m_position >= m_length || buffer.empty()) return 0;
  return m_sealed ? read_sealed(buffer) : read_plain(buffer);
}

base::IoResult<std::size_t> StreamReader::read_full(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = read(buffer.subspan(done));
    if (!n) return std::unexpected(std::move(n).error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

base::IoResult<std::size_t> StreamReader::read_sealed(std::span<std::uint8_t> buffer) {
  Sealed& s = *m_sealed;
  const std::uint64_t index = m_position / SEGMENT_PLAINTEXT_BYTES;
  const std::size_t offset = static_cast<std::size_t>(m_position % SEGMENT_PLAINTEXT_BYTES);
  std::span<const std::uint8_t> plaintext;
  if (index == s.final_index) {
    if (s.final_plaintext) plaintext = *s.final_plaintext;
  } else if (s.cached_index == index) {
    plaintext = s.cached_plaintext;
  } else if (offset == 0 && buffer.size() >= SEGMENT_PLAINTEXT_BYTES) {
    return read_whole_segments(index, buffer);
  } else {
    auto stored = stored_segments(index, 1);
    if (!stored) return std::unexpected(std::move(stored).error());
    s.scratch_plaintext.resize(SEGMENT_PLAINTEXT_BYTES);
    if (!open_segment_into(s.stream_key, index, false, *stored, s.scratch_plaintext)) {
      return std::unexpected(detail::invalid_data("sealed segment did not authenticate"));
    }
    // The previous plaintext is wiped before it becomes the scratch buffer.
    crypto::secure_zero(s.cached_plaintext.data(), s.cached_plaintext.size());
    std::swap(s.cached_plaintext, s.scratch_plaintext);
    s.cached_index = index;
    plaintext = s.cached_plaintext;
  }
  if (offset >= plaintext.size()) return 0;
  const std::size_t n = std::min(buffer.size(), plaintext.size() - offset);
  std::memcpy(buffer.data(), plaintext.data() + offset, n);
  m_position += n;
  return n;
}

base::IoResult<std::size_t> StreamReader::read_whole_segments(std::uint64_t index, std::span<std::uint8_t> buffer) {
  Sealed& s = *m_sealed;
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({buffer.size() / SEGMENT_PLAINTEXT_BYTES, s.final_index - index, MAX_SEGMENTS_PER_READ}));
  auto stored = stored_segments(index, count);
  if (!stored) return std::unexpected(std::move(stored).error());
  std::size_t opened = 0;
  for (; opened < count; ++opened) {
    const auto target = buffer.subspan(opened * SEGMENT_PLAINTEXT_BYTES, SEGMENT_PLAINTEXT_BYTES);
    if (!open_segment_into(s.stream_key, index + opened, false,
                           stored->subspan(opened * FULL_SEGMENT_BYTES, FULL_SEGMENT_BYTES), target)) {
      break;  // the segment's target was wiped by the failed open
    }
  }
  // The segments before a damaged one are returned; the damaged one is the
  // error of the next read, which starts there.
  if (opened == 0) return std::unexpected(detail::invalid_data("sealed segment did not authenticate"));
  m_position += opened * SEGMENT_PLAINTEXT_BYTES;
  return opened * SEGMENT_PLAINTEXT_BYTES;
}

base::IoResult<std::span<const std::uint8_t>> StreamReader::stored_segments(std::uint64_t index, std::size_t count) {
  Sealed& s = *m_sealed;
  const std::uint64_t at = segment_offset(index);
  // Stored bytes in memory are opened where they lie; from a file, the
  // segments come in one read.
  if (!m_file.is_open()) return detail::MemorySource(m_memory).view_at(at, count * FULL_SEGMENT_BYTES);
  s.stored.resize(count * FULL_SEGMENT_BYTES);
  if (auto got = detail::pread_exact(m_file.fd(), at, s.stored); !got) return std::unexpected(std::move(got).error());
  return std::span<const std::uint8_t>(s.stored);
}

base::IoResult<std::size_t> StreamReader::read_plain(std::span<std::uint8_t> buffer) {
  Plain& p = *m_plain;
  if (m_position < p.window_start || m_position >= p.window_start + p.window.size()) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_length - m_position, PLAIN_WINDOW_BYTES));
    p.window.resize(want);
    auto got = detail::pread_full(m_file.fd(), p.base_offset + m_position, p.window);
    if (!got) {
      p.window.clear();
      return std::unexpected(std::move(got).error());
    }
    p.window.resize(*got);
    p.window_start = m_position;
    if (p.window.empty()) return 0;
  }
  const std::size_t at = static_cast<std::size_t>(m_position - p.window_start);
  const std::size_t n = std::min(buffer.size(), p.window.size() - at);
  std::memcpy(buffer.data(), p.window.data() + at, n);
  m_position += n;
  return n;
}

SealResult<StreamReader> open_stream_reader(syncsafe::File file, const crypto::Key32& session_key,
                                            std::span<const std::uint8_t> context) {
  auto opened = open_stream(file, session_key, context);
  if (!opened) return std::unexpected(std::move(opened).error());
  return StreamReader::sealed(std::move(file), std::move(*opened));
}

SealResult<StreamReader> open_stream_reader_with_keys(syncsafe::File file,
                                                      std::span<const crypto::Key32> candidate_keys,
                                                      std::span<const std::uint8_t> context) {
  auto probed = probe_stream_key(file, candidate_keys, context);
  if (!probed) return std::unexpected(std::move(probed).error());
  if (*probed) return open_stream_reader(std::move(file), candidate_keys[**probed], context);
  if (candidate_keys.empty()) return std::unexpected(SealError::auth());
  for (const crypto::Key32& key : candidate_keys) {
    auto opened = open_stream(file, key, context);
    if (opened) return StreamReader::sealed(std::move(file), std::move(*opened));
    if (!opened.error().is(SealError::Kind::Auth)) return std::unexpected(std::move(opened).error());
  }
  return std::unexpected(SealError::auth());
}

std::optional<StreamReader> empty_wav_stream_reader(syncsafe::File file) {
  detail::FileSource source(file.fd());
  auto header = detail::read_stream_header(source);
  if (!header || !header->second) return std::nullopt;
  auto size = source.size();
  if (!size || *size <= STREAM_HEADER_BYTES || *size > STREAM_HEADER_BYTES + FULL_SEGMENT_BYTES - 1) {
    return std::nullopt;
  }
  OpenedStream opened{.stream_key = new_stream_key(crypto::Key32(), {}, header->first),
                      .wav_spec = header->second,
                      .final_index = 0,
                      .final_plaintext = std::nullopt};
  return StreamReader::sealed(std::move(file), std::move(opened));
}

base::IoResult<std::vector<std::uint8_t>> read_stored_segment(syncsafe::File& file, std::uint64_t index,
                                                              std::size_t count) {
  std::vector<std::uint8_t> stored(count);
  if (auto got = detail::pread_exact(file.fd(), segment_offset(index), stored); !got) {
    return std::unexpected(std::move(got).error());
  }
  return stored;
}

}  // namespace tavik::sealfile

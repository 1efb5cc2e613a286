#include "tavik/sealfile/stream_writer.h"

#include <algorithm>
#include <unistd.h>

#include "stored_source.h"

namespace tavik::sealfile {

namespace {

constexpr std::size_t SEGMENTS_PER_WRITE = 16;

base::IoResult<void> seek_to(syncsafe::File& file, std::uint64_t offset) {
  if (::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return std::unexpected(base::IoError::last_os_error());
  }
  return {};
}

base::IoResult<void> truncate_to(syncsafe::File& file, std::uint64_t length) {
  if (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) return std::unexpected(base::IoError::last_os_error());
  return {};
}

void put_u32_le(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t cap_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

}  // namespace

StreamWriter::StreamWriter(StreamWriter&&) noexcept = default;
StreamWriter& StreamWriter::operator=(StreamWriter&&) noexcept = default;

StreamWriter::~StreamWriter() { end(); }

void StreamWriter::end() {
  if (m_sealed) {
    crypto::secure_zero(m_sealed->pending.data(), m_sealed->pending.capacity());
    m_sealed.reset();
  }
  m_plain.reset();
  m_guard.reset();
}

base::IoResult<StreamWriter> StreamWriter::new_sealed(syncsafe::File file, const crypto::Key32& session_key,
                                                      std::span<const std::uint8_t> context,
                                                      const std::optional<WavSpec>& wav_spec) {
  const StreamHeader header = build_stream_header(wav_spec, random_stream_id());
  if (auto written = detail::write_all(file.fd(), header); !written) {
    return std::unexpected(std::move(written).error());
  }
  StreamWriter writer;
  writer.m_file = std::move(file);
  writer.m_sealed.emplace(Sealed{.stream_key = new_stream_key(session_key, context, header),
                                 .pending = {},
                                 .next_index = 0,
                                 .segment = {}});
  writer.m_sealed->pending.reserve(SEGMENT_PLAINTEXT_BYTES);
  return writer;
}

base::IoResult<StreamWriter> StreamWriter::resume_sealed(OpenedStream opened, syncsafe::File file) {
  const std::uint64_t final_start = segment_offset(opened.final_index);
  if (!opened.final_plaintext) {
    // Drops a torn tail after the last complete segment.
    if (auto cut = truncate_to(file, final_start); !cut) return std::unexpected(std::move(cut).error());
  }
  if (auto moved = seek_to(file, final_start); !moved) return std::unexpected(std::move(moved).error());
  StreamWriter writer;
  writer.m_file = std::move(file);
  writer.m_sealed.emplace(Sealed{.stream_key = std::move(opened.stream_key),
                                 .pending = {},
                                 .next_index = opened.final_index,
                                 .segment = {}});
  Sealed& s = *writer.m_sealed;
  s.pending.reserve(SEGMENT_PLAINTEXT_BYTES);
  if (opened.final_plaintext) {
    s.pending.assign(opened.final_plaintext->begin(), opened.final_plaintext->end());
    crypto::secure_zero(opened.final_plaintext->data(), opened.final_plaintext->size());
    opened.final_plaintext.reset();
  }
  // A final segment of a whole 16384 bytes becomes an ordinary segment.
  if (s.pending.size() == SEGMENT_PLAINTEXT_BYTES) {
    if (auto flushed = writer.flush_segment(false); !flushed) return std::unexpected(std::move(flushed).error());
  }
  return writer;
}

StreamWriter StreamWriter::new_plain(syncsafe::File file, bool fix_wav, std::uint64_t data_start,
                                     std::uint64_t data_len) {
  StreamWriter writer;
  writer.m_file = std::move(file);
  writer.m_plain.emplace(Plain{.fix_wav = fix_wav, .data_start = data_start, .data_len = data_len});
  return writer;
}

base::IoResult<StreamWriter> StreamWriter::resume_plain(syncsafe::File file, std::optional<WavData> wav) {
  if (wav) {
    const std::uint64_t end = wav->data_start + wav->data_len;
    if (auto cut = truncate_to(file, end); !cut) return std::unexpected(std::move(cut).error());
    if (auto moved = seek_to(file, end); !moved) return std::unexpected(std::move(moved).error());
    return new_plain(std::move(file), true, wav->data_start, wav->data_len);
  }
  const off_t end = ::lseek(file.fd(), 0, SEEK_END);
  if (end < 0) return std::unexpected(base::IoError::last_os_error());
  return new_plain(std::move(file), false, 0, static_cast<std::uint64_t>(end));
}

std::uint64_t StreamWriter::bytes_written() const {
  if (m_sealed) return m_sealed->next_index * SEGMENT_PLAINTEXT_BYTES + m_sealed->pending.size();
  if (m_plain) return m_plain->data_len;
  return 0;
}

base::IoResult<void> StreamWriter::write_segment(std::span<const std::uint8_t> plaintext, bool final) {
  Sealed& s = *m_sealed;
  s.segment.resize(plaintext.size() + SEGMENT_OVERHEAD_BYTES);
  if (auto sealed = seal_segment_into(s.stream_key, s.next_index, final, plaintext, s.segment); !sealed) {
    return std::unexpected(std::move(sealed).error());
  }
  if (auto written = detail::write_all(m_file.fd(), s.segment); !written) {
    return std::unexpected(std::move(written).error());
  }
  ++s.next_index;
  return {};
}

base::IoResult<void> StreamWriter::flush_segment(bool final) {
  Sealed& s = *m_sealed;
  if (auto written = write_segment(s.pending, final); !written) return written;
  crypto::secure_zero(s.pending.data(), s.pending.size());
  s.pending.clear();
  return {};
}

base::IoResult<void> StreamWriter::write(std::span<const std::uint8_t> bytes) {
  if (m_plain) {
    if (auto written = detail::write_all(m_file.fd(), bytes); !written) return written;
    m_plain->data_len += bytes.size();
    return {};
  }
  Sealed& s = *m_sealed;
  if (!s.pending.empty()) {
    const std::size_t take = std::min(bytes.size(), SEGMENT_PLAINTEXT_BYTES - s.pending.size());
    s.pending.insert(s.pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    if (s.pending.size() == SEGMENT_PLAINTEXT_BYTES) {
      if (auto flushed = flush_segment(false); !flushed) return flushed;
    }
  }
  // Whole segments are sealed straight from the caller's buffer, several
  // into one write: a segment per system call would cost more than the
  // cipher. All of them are in the file when the call returns, as before.
  while (bytes.size() >= SEGMENT_PLAINTEXT_BYTES) {
    const std::size_t count = std::min(bytes.size() / SEGMENT_PLAINTEXT_BYTES, SEGMENTS_PER_WRITE);
    s.segment.resize(count * FULL_SEGMENT_BYTES);
    for (std::size_t i = 0; i < count; ++i) {
      const auto target = std::span<std::uint8_t>(s.segment).subspan(i * FULL_SEGMENT_BYTES, FULL_SEGMENT_BYTES);
      if (auto sealed = seal_segment_into(s.stream_key, s.next_index + i, false,
                                          bytes.subspan(i * SEGMENT_PLAINTEXT_BYTES, SEGMENT_PLAINTEXT_BYTES), target);
          !sealed) {
        return std::unexpected(std::move(sealed).error());
      }
    }
    if (auto written = detail::write_all(m_file.fd(), s.segment); !written) return written;
    s.next_index += count;
    bytes = bytes.subspan(count * SEGMENT_PLAINTEXT_BYTES);
  }
  s.pending.insert(s.pending.end(), bytes.begin(), bytes.end());
  return {};
}

base::IoResult<syncsafe::File> StreamWriter::finish() && {
  base::IoResult<void> done;
  if (m_sealed) {
    done = flush_segment(true);
  } else if (m_plain && m_plain->fix_wav) {
    done = fix_wav_sizes(m_file, m_plain->data_start, m_plain->data_len);
  }
  end();
  syncsafe::File file = std::move(m_file);
  if (!done) return std::unexpected(std::move(done).error());  // the file closes here
  return file;
}

syncsafe::File StreamWriter::close_unfinished() && {
  if (m_plain && m_plain->fix_wav) (void)fix_wav_sizes(m_file, m_plain->data_start, m_plain->data_len);
  end();
  return std::move(m_file);
}

base::IoResult<void> fix_wav_sizes(syncsafe::File& file, std::uint64_t data_start, std::uint64_t data_len) {
  const std::uint64_t end = data_start + data_len;
  std::uint8_t riff_size[4];
  put_u32_le(riff_size, cap_u32(end < 8 ? 0 : end - 8));
  if (auto written = detail::pwrite_all(file.fd(), 4, riff_size); !written) return written;
  std::uint8_t data_size[4];
  put_u32_le(data_size, cap_u32(data_len));
  if (data_start >= 4) {
    if (auto written = detail::pwrite_all(file.fd(), data_start - 4, data_size); !written) return written;
  }
  return seek_to(file, end);
}

}  // namespace tavik::sealfile

/*
 * Opens a session file as a seekable reader over its plaintext, and wraps audio so that callers
 * read it as the bytes of a WAV file. The path is confined first, then the leading bytes decide
 * between a plain file, a sealed stream and a record file, which is refused. SessionAudioReader
 * works in two modes: with m_header set, it puts a built header before bare samples and keeps a
 * virtual position; without it, length, position and reads go straight to m_reader.
 */
#include "tavik/sealfile/session_file_reader.h"

#include <algorithm>

#include "confined_location.h"
#include "folder_keys.h"
#include "io_errors.h"
#include "pass_support.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"

namespace tavik::sealfile {

namespace {

// The RIFF size field holds the data length plus 36 in 32 bits, so 4294967259 is the largest
// length whose header does not wrap.
constexpr std::uint64_t MAX_WAV_DATA_BYTES = 4294967295ULL - 36;

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
  return value;
}

// Reads exactly buffer.size() bytes at `offset`; false when the content
// ends first or a read fails.
bool read_exact_at(SessionFileReader& reader, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  reader.set_position(offset);
  auto got = reader.read_full(buffer);
  return got && *got == buffer.size();
}

// The sample data length of a WAV held in the content, by the rules of
// locate_wav_data; nothing when it is not a WAV or a read fails.
std::optional<std::uint64_t> scan_wav_data_length(SessionFileReader& reader) {
  std::array<std::uint8_t, 12> riff{};
  if (!read_exact_at(reader, 0, riff)) return std::nullopt;
  if (!std::equal(riff.begin(), riff.begin() + 4, "RIFF") || !std::equal(riff.begin() + 8, riff.end(), "WAVE")) {
    return std::nullopt;
  }
  // A data chunk counts once a fmt chunk has been read; met earlier, it makes the scan return
  // nothing.
  bool seen_format = false;
  std::uint64_t offset = 12;
  while (true) {
    std::array<std::uint8_t, 8> chunk{};
    if (!read_exact_at(reader, offset, chunk)) return std::nullopt;
    const std::uint32_t size = u32_at(chunk, 4);
    const std::uint64_t body = offset + 8;
    if (std::equal(chunk.begin(), chunk.begin() + 4, "fmt ")) {
      if (size < 16) return std::nullopt;
      std::array<std::uint8_t, 16> format{};
      if (!read_exact_at(reader, body, format)) return std::nullopt;
      seen_format = true;
    } else if (std::equal(chunk.begin(), chunk.begin() + 4, "data")) {
      if (!seen_format) return std::nullopt;
      // A header may claim more than is stored: with 1000 content bytes, a body at 44 and a size
      // of 5000, the result is 956.
      const std::uint64_t present = reader.length() > body ? reader.length() - body : 0;
      return std::min<std::uint64_t>(size, present);
    }
    // Chunks are padded to even length: a 17-byte body at 20 puts the next chunk at 38. Each round
    // moves on by at least 8 bytes, so content without a data chunk ends the loop through a failed
    // read.
    offset = body + size + (size % 2);
  }
}

}  // namespace

// The caller keeps data_length at or below MAX_WAV_DATA_BYTES, or the sum at offset 4 wraps.
// Sample widths round up to whole bytes: 12 bits and 2 channels give a block of 4 bytes, and at
// 48000 Hz a byte rate of 192000.
std::array<std::uint8_t, 44> wav_header(const WavSpec& format, std::uint32_t data_length) {
  std::array<std::uint8_t, 44> header{};
  const auto block_align = static_cast<std::uint16_t>(((format.bits_per_sample + 7) / 8) * format.channels);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    header[at] = static_cast<std::uint8_t>(v);
    header[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::copy_n("RIFF", 4, header.begin());
  put32(4, data_length + 36);
  std::copy_n("WAVEfmt ", 8, header.begin() + 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, format.channels);
  put32(24, format.sample_rate);
  put32(28, static_cast<std::uint32_t>(block_align) * format.sample_rate);
  put16(32, block_align);
  put16(34, format.bits_per_sample);
  std::copy_n("data", 4, header.begin() + 36);
  put32(40, data_length);
  return header;
}

SealResult<StreamReader> open_folder_stream(const std::filesystem::path& folder, const syncsafe::File& file,
                                            std::span<const std::uint8_t> context) {
  // The opener is handed its file by move, so each call of the lambda works on a duplicate. `file`
  // stays with the caller, which still needs it for the empty WAV check.
  return detail::open_with_folder_keys(folder, [&](std::span<const crypto::Key32> keys) -> SealResult<StreamReader> {
    auto copy = detail::duplicate(file);
    if (!copy) return std::unexpected(SealError::io(std::move(copy).error()));
    return open_stream_reader_with_keys(std::move(*copy), keys, context);
  });
}

base::IoResult<SessionFileReader> open_session_file_reader(const std::filesystem::path& path) {
  auto located = detail::confined_location(path);
  if (!located) return std::unexpected(std::move(located).error());
  auto opened = open_session_file_read(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (opened->kind == FileKind::SealedLines)
    return std::unexpected(detail::invalid_data("not a stream: " + path.string()));
  if (opened->kind == FileKind::Plain) {
    auto wav = locate_wav_data(opened->file);
    if (!wav) return std::unexpected(std::move(wav).error());
    if (*wav) {
      // For a WAV the reader covers the samples alone: position 0 is the first sample byte, and
      // the format travels beside them. Other plain files are covered from their first byte.
      return StreamReader::plain(std::move(opened->file), (*wav)->data_offset, (*wav)->data_length, (*wav)->wav_spec);
    }
    auto size = opened->file.size();
    if (!size) return std::unexpected(std::move(size).error());
    return StreamReader::plain(std::move(opened->file), 0, *size, std::nullopt);
  }
  const auto& location = *located;
  if (!location) {
    return std::unexpected(detail::invalid_data("sealed file outside a session: " + path.string()));
  }
  auto reader = open_folder_stream(location->folder, opened->file, crypto::as_bytes(location->relative));
  if (reader) return std::move(*reader);
  // A wrong key can also end in an authentication error, so the empty WAV fallback is tried just
  // when one of these two key checks holds. If it yields nothing, the error of the first attempt
  // is what the caller gets.
  if (reader.error().is(SealError::Kind::Auth) &&
      (session_key_pinned(location->folder) || check_content_key_fingerprints())) {
    if (auto empty = empty_wav_stream_reader(std::move(opened->file))) return std::move(*empty);
  }
  return std::unexpected(io_error_into_custom(reader.error()));
}

SessionAudioReader wrap_wav_reader(SessionFileReader reader) {
  SessionAudioReader audio(std::move(reader));
  if (const auto& format = audio.m_reader.wav_spec()) {
    const std::uint64_t block_align = static_cast<std::uint64_t>((format->bits_per_sample + 7) / 8) * format->channels;
    const std::uint64_t total = audio.m_reader.length();
    std::uint64_t length = 0;
    // Zero channels or zero bits give a block size of 0, and the modulo in the other branch would
    // divide by it.
    if (block_align == 0) {
      length = std::min(total, MAX_WAV_DATA_BYTES);
    } else {
      // A trailing partial frame is cut: 1003 bytes in 4-byte blocks give 1000. A capped length is
      // rounded down again, here from 4294967259 to 4294967256.
      length = total - total % block_align;
      if (length > MAX_WAV_DATA_BYTES) length = MAX_WAV_DATA_BYTES - MAX_WAV_DATA_BYTES % block_align;
    }
    audio.m_data_length = length;
    audio.m_header = wav_header(*format, static_cast<std::uint32_t>(length));
    audio.m_reader.set_position(0);
    return audio;
  }
  audio.m_data_length = scan_wav_data_length(audio.m_reader).value_or(0);
  // The scan leaves the reader wherever it stopped, so it must be rewound before the first read.
  audio.m_reader.set_position(0);
  return audio;
}

base::IoResult<SessionAudioReader> open_session_audio_reader(const std::filesystem::path& path) {
  if (auto located = detail::confined_location(path); !located) return std::unexpected(std::move(located).error());
  auto opened = open_session_file_read(path);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (opened->kind != FileKind::Plain) {
    auto reader = open_session_file_reader(path);
    if (!reader) return std::unexpected(std::move(reader).error());
    return wrap_wav_reader(std::move(*reader));
  }
  auto wav = locate_wav_data(opened->file);
  if (!wav) return std::unexpected(std::move(wav).error());
  auto size = opened->file.size();
  if (!size) return std::unexpected(std::move(size).error());
  std::optional<WavSpec> format;
  std::uint64_t data_length = 0;
  if (*wav) {
    format = (*wav)->wav_spec;
    data_length = (*wav)->data_length;
  }
  // The range starts at byte 0, so the stored header is served unchanged. Going through
  // wrap_wav_reader instead would put a second header in front, because this reader carries a
  // format.
  SessionAudioReader audio(StreamReader::plain(std::move(opened->file), 0, *size, format));
  audio.m_data_length = data_length;
  return audio;
}

std::uint64_t SessionAudioReader::length() const {
  return m_header ? m_header->size() + m_data_length : m_reader.length();
}

std::uint64_t SessionAudioReader::position() const { return m_header ? m_virtual_position : m_reader.position(); }

void SessionAudioReader::set_position(std::uint64_t position) {
  if (m_header) {
    m_virtual_position = position;
  } else {
    m_reader.set_position(position);
  }
}

base::IoResult<std::size_t> SessionAudioReader::read(std::span<std::uint8_t> buffer) {
  if (!m_header) return m_reader.read(buffer);
  const std::uint64_t end = length();
  if (buffer.empty() || m_virtual_position >= end) return 0;
  // One call serves header bytes or samples, not both. At position 40 a 100-byte buffer gets 4
  // bytes, and the next read starts at sample byte 0.
  if (m_virtual_position < m_header->size()) {
    const std::size_t count =
        std::min<std::size_t>(buffer.size(), m_header->size() - static_cast<std::size_t>(m_virtual_position));
    std::copy_n(m_header->begin() + static_cast<std::ptrdiff_t>(m_virtual_position), count, buffer.begin());
    m_virtual_position += count;
    return count;
  }
  const std::uint64_t limit = std::min<std::uint64_t>(buffer.size(), end - m_virtual_position);
  m_reader.set_position(m_virtual_position - m_header->size());
  auto got = m_reader.read(buffer.first(static_cast<std::size_t>(limit)));
  if (!got) return got;
  // The position moves by what was really read, so a failed read leaves it unchanged and can be
  // repeated.
  m_virtual_position += *got;
  return got;
}

// Loops because read stops short at the header boundary. A count below the buffer size means the
// end was reached; an error drops the count of bytes already copied, though the position has moved
// past them.
base::IoResult<std::size_t> SessionAudioReader::read_full(std::span<std::uint8_t> buffer) {
  std::size_t total = 0;
  while (total < buffer.size()) {
    auto got = read(buffer.subspan(total));
    if (!got) return got;
    if (*got == 0) break;
    total += *got;
  }
  return total;
}

}  // namespace tavik::sealfile

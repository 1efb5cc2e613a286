/*
 * Writes 16 kHz mono 16-bit samples into one WAV file per chunk, held either as a plain file or as
 * a sealed stream. write_live_aec_samples() opens or resumes the file of the chunk it is given,
 * compares the wanted offset with the length already there, and then pads, skips or appends. That
 * length is the write position, so a range sent twice adds nothing the second time. A plain file
 * has right header sizes only after flush_live_aec() or close_live_aec_chunk(), while a sealed one
 * has nothing to flush.
 */
#include "tavik/live_pipeline/live_aec_wav.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/crypto/secret.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/sealed_lines.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/stream_open.h"
#include "tavik/sealfile/stream_reader.h"
#include "tavik/sealfile/stream_writer.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/retry.h"

namespace tavik::live_pipeline {
namespace {

constexpr sealfile::WavSpec LIVE_AEC_FORMAT{16000, 1, 16};
// A plain file shorter than this holds no usable header: it is made anew.
constexpr std::uint64_t PLAIN_MIN_BYTES = 24;
// Must stay even so that each piece holds whole 16-bit samples, here 4096 of them.
constexpr std::size_t ZERO_PIECE_BYTES = 8192;

const std::array<std::uint8_t, ZERO_PIECE_BYTES>& zero_piece() {
  static const std::array<std::uint8_t, ZERO_PIECE_BYTES> zeros{};
  return zeros;
}

base::IoError invalid(std::string message) { return base::IoError::custom(std::errc::invalid_argument, message); }

// There is no O_CREAT, so a missing file is an error here; new files come from create() in open().
// O_CLOEXEC keeps the descriptor out of programs started through exec.
base::IoResult<syncsafe::File> open_read_write(const std::filesystem::path& path) {
  return syncsafe::syncsafe_retry([&]() -> base::IoResult<syncsafe::File> {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(base::IoError::last_os_error());
    return syncsafe::File(fd);
  });
}

// ftruncate() leaves the file position where it was, so the seek is needed for the next write to
// land at the new end.
base::IoResult<void> truncate_at(syncsafe::File& file, std::uint64_t length) {
  if (::ftruncate(file.fd(), static_cast<off_t>(length)) != 0) return std::unexpected(base::IoError::last_os_error());
  return file.seek(length);
}

}  // namespace

// The open file: a sealed stream writer, or a plain file with the place
// and size of its samples.
struct LiveAecWriter::OpenFile {
  std::uint32_t chunk = 0;
  std::filesystem::path path;
  // When set, the file is a sealed stream, and plain, data_offset and data_bytes are not used.
  std::optional<sealfile::StreamWriter> sealed;
  syncsafe::File plain;
  std::uint64_t data_offset = 0;
  std::uint64_t data_bytes = 0;
  std::optional<sealfile::OpenWriterGuard> guard;

  std::uint64_t length_bytes() const { return sealed ? sealed->bytes_written() : data_bytes; }

  base::IoResult<void> append(std::span<const std::uint8_t> bytes) {
    if (sealed) return sealed->write(bytes);
    TRY(plain.write_all(bytes));
    // Counted only once the write has succeeded, so a failed append does not raise the size that
    // flush() puts into the header.
    data_bytes += bytes.size();
    return {};
  }

  // Plain: the header's sizes cover every sample written. Sealed: full
  // segments are sealed as they fill, so nothing waits here.
  base::IoResult<void> flush() {
    if (sealed) return {};
    return sealfile::fix_wav_sizes(plain, data_offset, data_bytes);
  }

  // Ends the file for good. The plain branch closes even when the sizes could not be written, and
  // then reports the size error, as it came first.
  base::IoResult<void> finish() {
    if (sealed) {
      auto file = std::move(*sealed).finish();
      sealed.reset();
      if (!file) return std::unexpected(std::move(file).error());
      return file->close();
    }
    auto fixed = sealfile::fix_wav_sizes(plain, data_offset, data_bytes);
    auto closed = plain.close();
    if (!fixed) return fixed;
    return closed;
  }
};

LiveAecWriter::LiveAecWriter(std::filesystem::path session_folder) : m_folder(std::move(session_folder)) {}

LiveAecWriter::~LiveAecWriter() { close_live_aec_chunk(); }

LiveAecWriter::LiveAecWriter(LiveAecWriter&&) noexcept = default;

LiveAecWriter& LiveAecWriter::operator=(LiveAecWriter&& other) noexcept {
  if (this != &other) {
    // The chunk held so far is finished before m_file is replaced; otherwise its last header sizes
    // would not be written.
    close_live_aec_chunk();
    m_folder = std::move(other.m_folder);
    m_file = std::move(other.m_file);
    m_dirty = std::exchange(other.m_dirty, false);
  }
  return *this;
}

std::filesystem::path LiveAecWriter::chunk_file(const std::filesystem::path& session_folder,
                                                std::uint32_t chunk_index) {
  return session_store::chunk_folder_name(session_folder, chunk_index) / session_store::MIC_LIVE_AEC_WAV;
}

std::optional<std::uint32_t> LiveAecWriter::open_chunk() const {
  return m_file ? std::optional<std::uint32_t>(m_file->chunk) : std::nullopt;
}

// Two bytes make one mono sample, so 3200 bytes count as 1600. Without an open file the length is
// 0.
std::uint64_t LiveAecWriter::length_samples() const { return m_file ? m_file->length_bytes() / 2 : 0; }

// Creates, remakes or resumes the chunk's file. The lock, where one is given, is held from the
// first look at the path until the return. m_file is set last, so a failed open does not leave a
// half-prepared file behind, and the next write tries again.
base::IoResult<void> LiveAecWriter::open(std::uint32_t chunk_index) {
  auto file = std::make_unique<OpenFile>();
  file->chunk = chunk_index;
  file->path = chunk_file(m_folder, chunk_index);
  const std::filesystem::path& path = file->path;
  const std::optional<sealfile::PathLockGuard> lock = sealfile::lock_session_file(path);

  const auto create = [&]() -> base::IoResult<void> {
    auto writer = TRY(sealfile::create_session_audio_file(path, path, LIVE_AEC_FORMAT));
    if (writer.is_sealed()) {
      file->sealed.emplace(std::move(writer));
    } else {
      // The header is written; the samples follow it straight.
      file->plain = std::move(writer).close_unfinished();
      file->data_offset = 44;
      file->data_bytes = 0;
    }
    return {};
  };

  std::error_code error;
  // symlink_status() looks at the link and not at its target, so a symbolic link is not a regular
  // file here and goes to create(), as a missing file does.
  const auto status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) {
    TRY(create());
  } else {
    syncsafe::File opened = TRY(open_read_write(path));
    std::array<std::uint8_t, 4> magic{};
    const auto got = TRY(opened.read_some(magic));
    const auto length = TRY(opened.size());
    // Fewer than four bytes cannot be classified and pass for plain. An empty file gives got 0 and
    // length 0, so the size test below has it made anew.
    const sealfile::FileKind kind =
        got < magic.size() ? sealfile::FileKind::Plain
                           : sealfile::classify_sealed_file(std::span<const std::uint8_t>(magic.data(), got));
    if (kind == sealfile::FileKind::SealedStream) {
      auto key = TRY(sealfile::session_key_for_write(path));
      if (!key) return std::unexpected(invalid("sealed stream outside a session: " + path.string()));
      auto stream = sealfile::open_stream(opened, key->key, crypto::as_bytes(key->context));
      if (!stream) return std::unexpected(sealfile::io_error_into_custom(stream.error()));
      file->sealed.emplace(TRY(sealfile::StreamWriter::resume_sealed(std::move(*stream), std::move(opened))));
    } else if (kind == sealfile::FileKind::Plain && length < PLAIN_MIN_BYTES) {
      opened = syncsafe::File();
      TRY(create());
    } else if (kind == sealfile::FileKind::Plain) {
      // With samples from byte 44, a declared size of 3200 and a file of 4044 bytes, the file is
      // cut to 3244 and the next sample written is number 1600.
      const auto located = TRY(sealfile::locate_wav_data(opened));
      if (!located) return std::unexpected(invalid("not an appendable stream: " + path.string()));
      // Samples past the declared size came after the last flush: they
      // are written again from there.
      TRY(truncate_at(opened, located->data_offset + located->data_length));
      file->plain = std::move(opened);
      file->data_offset = located->data_offset;
      file->data_bytes = located->data_length;
    } else {
      return std::unexpected(invalid("not an appendable stream: " + path.string()));
    }
  }
  // Registered only after the file has been opened in full; the guard then lives as long as the
  // OpenFile.
  file->guard.emplace(sealfile::register_open_writer(path));
  m_file = std::move(file);
  return {};
}

// chunk_offset counts samples from the start of the chunk. With 100 samples in the file, 160
// samples at offset 60 lose their first 40 and the other 120 are appended; at offset 200, 100 zero
// samples go in first. A gap above LIVE_AEC_MAX_GAP_SAMPLES is refused before anything is written.
base::IoResult<void> LiveAecWriter::write_live_aec_samples(std::uint32_t chunk_index, std::uint64_t chunk_offset,
                                                           std::span<const std::int16_t> samples) {
  if (!m_file || m_file->chunk != chunk_index) {
    close_live_aec_chunk();
    TRY(open(chunk_index));
  }
  const std::uint64_t length = length_samples();
  if (chunk_offset > length) {
    const std::uint64_t gap = chunk_offset - length;
    if (gap > LIVE_AEC_MAX_GAP_SAMPLES) {
      return std::unexpected(invalid(fmt::format("offset {} is {} samples past the end", chunk_offset, gap)));
    }
    for (std::uint64_t left = gap * 2; left > 0;) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, ZERO_PIECE_BYTES));
      TRY(m_file->append(std::span<const std::uint8_t>(zero_piece().data(), piece)));
      left -= piece;
      // Set for each piece, so that padding cut short by an error still counts as unflushed.
      m_dirty = true;
    }
  } else if (chunk_offset < length) {
    const std::uint64_t skip = length - chunk_offset;
    // The file already reaches to or past the end of these samples.
    if (skip >= samples.size()) return {};
    samples = samples.subspan(static_cast<std::size_t>(skip));
  }
  if (samples.empty()) return {};
  // 16-bit little-endian, as the samples lie in memory on this machine.
  static_assert(std::endian::native == std::endian::little);
  TRY(m_file->append(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes())));
  m_dirty = true;
  return {};
}

base::IoResult<void> LiveAecWriter::flush_live_aec() {
  if (!m_file) return {};
  TRY(m_file->flush());
  m_dirty = false;
  return {};
}

// May be called again or with no file open. m_file is emptied before finish() runs, so a failure
// is only logged and the writer is ready for another chunk either way.
void LiveAecWriter::close_live_aec_chunk() {
  m_dirty = false;
  std::unique_ptr<OpenFile> file = std::move(m_file);
  if (!file) return;
  if (auto finished = file->finish(); !finished) {
    TAVIK_LOG_WARN(log_target::LIVE_AEC_WAV, "live AEC mic: close chunk {}: {}", file->chunk,
                   finished.error().to_string());
  }
}

}  // namespace tavik::live_pipeline

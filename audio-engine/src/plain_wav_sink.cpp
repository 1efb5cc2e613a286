#include <unistd.h>
#include <array>
#include <cerrno>

#include <vector>

#include "tavik/audio_engine/track_sink.h"
#include "tavik/syncsafe/file.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::audio_engine {
namespace {

using base::IoError;
using base::IoResult;

void put_u16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v);
  out[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::array<std::uint8_t, WAV_HEADER_BYTES> wav_header() {
  std::array<std::uint8_t, WAV_HEADER_BYTES> h{};
  constexpr std::uint16_t CHANNELS = 1;
  constexpr std::uint16_t BITS = 16;
  constexpr std::uint32_t RATE = 16000;
  constexpr std::uint16_t BLOCK_ALIGN = CHANNELS * (BITS / 8);
  std::copy_n("RIFF", 4, h.begin());
  put_u32(&h[4], 36);
  std::copy_n("WAVE", 4, h.begin() + 8);
  std::copy_n("fmt ", 4, h.begin() + 12);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], CHANNELS);
  put_u32(&h[24], RATE);
  put_u32(&h[28], BLOCK_ALIGN * RATE);
  put_u16(&h[32], BLOCK_ALIGN);
  put_u16(&h[34], BITS);
  std::copy_n("data", 4, h.begin() + 36);
  put_u32(&h[40], 0);
  return h;
}

// Writes all bytes at an offset, resuming after partial writes and EINTR.
IoResult<void> write_at(int fd, const std::uint8_t* bytes, std::size_t len, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pwrite(fd, bytes + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (n == 0) return std::unexpected(IoError::custom(std::errc::io_error, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::uint32_t capped_u32(std::uint64_t v) { return v > 0xFFFFFFFFULL ? 0xFFFFFFFFU : static_cast<std::uint32_t>(v); }

// Frames are gathered into blocks of 16 KiB, the size of a sealed track's
// pieces, and each block is written with one call followed by one rewrite
// of the header with its sizes: two calls per half second of audio instead
// of three per frame. A crash costs at most the block being gathered, as it
// does a sealed track.
constexpr std::size_t BLOCK_BYTES = 16384;

class PlainWavSink final : public TrackSink {
 public:
  explicit PlainWavSink(syncsafe::File file) : m_file(std::move(file)) { m_pending.reserve(BLOCK_BYTES + 8192); }

  IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    if (!m_file.is_open()) return std::unexpected(IoError::custom(std::errc::bad_file_descriptor, "file closed"));
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());
    return {};
  }

  IoResult<void> after_frame() override {
    if (m_pending.size() < BLOCK_BYTES) return {};
    return write_pending();
  }

  std::uint64_t data_bytes() const override { return m_written + m_pending.size(); }

  IoResult<void> finish() override {
    if (!m_file.is_open()) return {};
    auto written = m_pending.empty() ? IoResult<void>{} : write_pending();
    auto closed = m_file.close();
    if (!written) return written;
    return closed;
  }

 private:
  // Writes the gathered samples at their own offset, so a failed or partial
  // earlier block never shifts later data, then the header with the sizes
  // that cover them: a reader of a file cut at any moment finds no size
  // field claiming bytes that are not there. A block that fails to write
  // is dropped; the sizes keep describing what was written before it.
  IoResult<void> write_pending() {
    auto written = write_at(m_file.fd(), m_pending.data(), m_pending.size(), WAV_HEADER_BYTES + m_written);
    const std::size_t block = m_pending.size();
    m_pending.clear();
    if (!written) return written;
    m_written += block;
    return write_header();
  }

  // The RIFF size (header + data - 8) and the data size, both capped at
  // 4 GiB - 1, rewritten with the rest of the header in one call.
  IoResult<void> write_header() {
    auto header = wav_header();
    put_u32(&header[4], capped_u32(WAV_HEADER_BYTES + m_written - 8));
    put_u32(&header[40], capped_u32(m_written));
    return write_at(m_file.fd(), header.data(), header.size(), 0);
  }

  syncsafe::File m_file;
  std::vector<std::uint8_t> m_pending;
  std::uint64_t m_written = 0;
};

}  // namespace

IoResult<std::unique_ptr<TrackSink>> open_plain_wav_sink(const std::filesystem::path& path) {
  auto file = syncsafe::syncsafe_create(path);
  if (!file) return std::unexpected(std::move(file).error());
  const auto header = wav_header();
  if (auto r = write_at(file->fd(), header.data(), header.size(), 0); !r) {
    (void)file->close();
    return std::unexpected(std::move(r).error());
  }
  return std::make_unique<PlainWavSink>(std::move(*file));
}

}  // namespace tavik::audio_engine

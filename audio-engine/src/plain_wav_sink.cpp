#include <array>
#include <cerrno>
#include <unistd.h>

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

class PlainWavSink final : public TrackSink {
 public:
  explicit PlainWavSink(syncsafe::File file) : m_file(std::move(file)) {}

  IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    if (!m_file.is_open()) return std::unexpected(IoError::custom(std::errc::bad_file_descriptor, "file closed"));
    // Samples go at their own offset, so a failed or partial earlier
    // append never shifts later data and the size fields stay truthful.
    auto written = write_at(m_file.fd(), bytes.data(), bytes.size(), WAV_HEADER_BYTES + m_data_bytes);
    if (!written) return written;
    m_data_bytes += bytes.size();
    return {};
  }

  IoResult<void> after_frame() override { return patch_sizes(); }

  std::uint64_t data_bytes() const override { return m_data_bytes; }

  IoResult<void> finish() override {
    if (!m_file.is_open()) return {};
    auto patched = patch_sizes();
    auto closed = m_file.close();
    if (!patched) return patched;
    return closed;
  }

 private:
  // The RIFF size (header + data - 8) and the data size, both capped at
  // 4 GiB - 1. The samples are always written before the sizes that cover
  // them, so a reader of a file cut at any moment finds no size field
  // claiming bytes that are not there.
  IoResult<void> patch_sizes() {
    if (!m_file.is_open()) return {};
    std::uint8_t field[4];
    put_u32(field, capped_u32(WAV_HEADER_BYTES + m_data_bytes - 8));
    if (auto r = write_at(m_file.fd(), field, 4, 4); !r) return r;
    put_u32(field, capped_u32(m_data_bytes));
    return write_at(m_file.fd(), field, 4, WAV_HEADER_BYTES - 4);
  }

  syncsafe::File m_file;
  std::uint64_t m_data_bytes = 0;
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

#include <cstring>
#include <sys/stat.h>

#include "stored_source.h"
#include "tavik/sealfile/stream_reader.h"

namespace tavik::sealfile {

namespace {
std::uint32_t u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t u16_le(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

base::IoResult<std::optional<WavDataLocation>> locate_wav_data(syncsafe::File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return std::unexpected(base::IoError::last_os_error());
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Chunks are read at computed offsets, so a declared size that points
  // past the end only ends the walk: it never allocates or loops.
  auto read_at = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    return detail::pread_exact(file.fd(), offset, out).has_value();
  };
  std::uint8_t riff[12];
  if (!read_at(0, riff) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::optional<WavSpec> format;
  std::uint64_t offset = 12;
  for (;;) {
    std::uint8_t chunk[8];
    if (!read_at(offset, chunk)) return std::nullopt;
    const std::uint32_t chunk_size = u32_le(chunk + 4);
    const std::uint64_t body = offset + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (chunk_size < 16) return std::nullopt;
      std::uint8_t fmt[16];
      if (!read_at(body, fmt)) return std::nullopt;
      format =
          WavSpec{.sample_rate = u32_le(fmt + 4), .channels = u16_le(fmt + 2), .bits_per_sample = u16_le(fmt + 14)};
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return std::nullopt;
      const std::uint64_t present = size > body ? size - body : 0;
      return WavDataLocation{
          .wav_spec = *format, .data_offset = body, .data_length = std::min<std::uint64_t>(present, chunk_size)};
    }
    offset = body + chunk_size + (chunk_size % 2);
  }
}

}  // namespace tavik::sealfile

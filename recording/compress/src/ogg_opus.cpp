/*
 * Connects the Ogg Opus encoder and decoder to session files and to other sample layouts. Encoding
 * writes pages through a stream writer to a path that the export later renames; decoding either
 * gathers the whole file in memory or feeds it in pieces to a sink. Errors from the codec and the
 * file layer come back as one error type that carries the path. Removing a partly written file is
 * left to the caller, as export_meeting_opus does.
 */
#include "tavik/compress/ogg_opus.h"

#include <chrono>

#include "ogg_opus_stream.h"
#include "tavik/compress/mulaw_wav.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::compress {
namespace {

using session_store::RecordingError;

// Used when the clock gives no sub-second part: "TVK1".
constexpr std::uint32_t FALLBACK_SERIAL = 0x54564B31;

// Takes the nanoseconds within the current second, below 1,000,000,000 and so within 32 bits;
// zero, or a clock at or before the epoch, gives the fallback.
std::uint32_t stream_serial() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() <= 0) return FALLBACK_SERIAL;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() % 1'000'000'000;
  return ns == 0 ? FALLBACK_SERIAL : static_cast<std::uint32_t>(ns);
}

}  // namespace

session_store::RecordingResult<std::uint64_t> encode_ogg_opus(std::span<const std::int16_t> samples,
                                                              std::uint8_t channels, std::uint32_t sample_rate,
                                                              std::uint32_t bitrate_kbps,
                                                              const std::filesystem::path& path,
                                                              const std::filesystem::path& final_path) {
  // Made before the file, so that input the encoder refuses creates nothing on disk.
  auto encoder = OggOpusEncoder::create(samples, channels, sample_rate, bitrate_kbps);
  if (!encoder) return std::unexpected(RecordingError::io(path, encoder.error()));

  auto writer = [&]() -> base::IoResult<sealfile::StreamWriter> {
    // Taken on the final path, as the export does for its rename, and let go once the file is
    // created, not held during the encode.
    const auto lock = sealfile::lock_session_file(final_path);
    return sealfile::create_session_audio_file(path, final_path, std::nullopt);
  }();
  if (!writer) return std::unexpected(RecordingError::io(path, writer.error()));

  const PageSink sink = [&](std::span<const std::uint8_t> page) { return writer->write(page); };
  if (auto written = encoder->write(stream_serial(), sink); !written) {
    return std::unexpected(RecordingError::io(path, written.error()));
  }
  auto file = std::move(*writer).finish();
  if (!file) return std::unexpected(RecordingError::io(path, file.error()));
  // Synced before the close, so that a later rename does not name data still waiting to be written
  // out.
  if (auto synced = file->sync(); !synced) return std::unexpected(RecordingError::io(path, synced.error()));
  if (auto closed = file->close(); !closed) return std::unexpected(RecordingError::io(path, closed.error()));
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

session_store::RecordingResult<DecodedOpus> decode_ogg_opus(const std::filesystem::path& path) {
  auto bytes = sealfile::read_session_file(path);
  if (!bytes) return std::unexpected(RecordingError::io(path, bytes.error()));
  auto decoded = decode_ogg_opus_bytes(*bytes);
  if (!decoded) return std::unexpected(RecordingError::io(path, decoded.error()));
  return std::move(*decoded);
}

// Holds one 64 KiB read at a time plus what the decoder keeps back. The sink may already have
// taken samples when an error is returned.
session_store::RecordingResult<std::uint8_t> stream_decode_ogg_opus(const std::filesystem::path& path,
                                                                    const OpusSampleSink& sink) {
  auto reader = sealfile::open_session_file_reader(path);
  if (!reader) return std::unexpected(RecordingError::io(path, reader.error()));
  OggOpusDecoder decoder;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto read = reader->read(buffer);
    if (!read) return std::unexpected(RecordingError::io(path, read.error()));
    if (*read == 0) break;
    if (auto fed = decoder.feed(std::span(buffer.data(), *read), sink); !fed) {
      return std::unexpected(RecordingError::io(path, fed.error()));
    }
  }
  // Hands over samples still held back; it fails on a stream without packets, so channels() below
  // comes from a head that was read.
  if (auto done = decoder.finish(sink); !done) return std::unexpected(RecordingError::io(path, done.error()));
  return decoder.channels();
}

std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> split_stereo_tracks(
    std::uint8_t channels, std::span<const std::int16_t> samples) {
  if (channels < 2) return {{samples.begin(), samples.end()}, {samples.begin(), samples.end()}};
  std::pair<std::vector<std::int16_t>, std::vector<std::int16_t>> tracks;
  tracks.first.reserve(samples.size() / 2 + 1);
  tracks.second.reserve(samples.size() / 2 + 1);
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    tracks.first.push_back(samples[i]);
    // 1, 2, 3 splits into 1, 3 and 2, 3: a lone last sample goes to both, which keeps the lengths
    // equal.
    tracks.second.push_back(i + 1 < samples.size() ? samples[i + 1] : samples[i]);
  }
  return tracks;
}

session_store::RecordingResult<std::vector<std::uint8_t>> decode_opus_to_mulaw_wav(const std::filesystem::path& path) {
  auto decoded = decode_ogg_opus(path);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return mulaw_wav_from_pcm(decoded->samples, decoded->channels);
}

}  // namespace tavik::compress

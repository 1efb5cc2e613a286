#include "tavik/audio_engine/session_track_sink.h"

#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/sealfile/stream_writer.h"

namespace tavik::audio_engine {
namespace {

using base::IoError;
using base::IoResult;

constexpr sealfile::WavSpec TRACK_FORMAT{.sample_rate = 16000, .channels = 1, .bits_per_sample = 16};

class SealedTrackSink final : public TrackSink {
 public:
  explicit SealedTrackSink(sealfile::StreamWriter writer) : m_writer(std::move(writer)) {}

  IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    if (!m_writer) return std::unexpected(IoError::custom(std::errc::bad_file_descriptor, "file closed"));
    return m_writer->write(bytes);
  }

  // The writer seals a segment whenever 16384 bytes are pending; nothing is
  // due per frame.
  IoResult<void> after_frame() override { return {}; }

  std::uint64_t data_bytes() const override { return m_writer ? m_writer->bytes_written() : m_finished_bytes; }

  IoResult<void> finish() override {
    if (!m_writer) return {};
    m_finished_bytes = m_writer->bytes_written();
    auto finished = std::move(*m_writer).finish();
    m_writer.reset();
    if (!finished) return std::unexpected(std::move(finished).error());
    return finished->close();
  }

 private:
  std::optional<sealfile::StreamWriter> m_writer;
  std::uint64_t m_finished_bytes = 0;
};

}  // namespace

IoResult<std::unique_ptr<TrackSink>> open_session_track_sink(const std::filesystem::path& path) {
  if (!sealfile::session_file_location(path)) return open_plain_wav_sink(path);
  auto writer = [&] {
    // Creation picks the folder's key (making key.json on the first file),
    // which other writers of the session must not race.
    const auto guard = sealfile::lock_session_file(path);
    return sealfile::create_session_audio_file(path, path, TRACK_FORMAT);
  }();
  if (!writer) return std::unexpected(std::move(writer).error());
  // Work that replaces session files leaves a file alone while it grows.
  writer->set_open_writer_guard(sealfile::register_open_writer(path));
  return std::make_unique<SealedTrackSink>(std::move(*writer));
}

}  // namespace tavik::audio_engine

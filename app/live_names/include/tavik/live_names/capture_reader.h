#pragma once
// Following a recording's audio files as they grow. The recorder cuts a
// recording into chunks listed in the session's manifest.json and writes
// each chunk's track files while it runs; live speaker naming and the live
// diarize pass take no audio from the capture threads but poll these files
// instead. Each poll hands the consumer every sample written since the
// previous one, in chunk order, with where the block lies on the session
// timeline (the chunks back to back), and an end mark once a chunk is
// complete: seen twice at the same length after the recorder moved on to a
// later chunk or closed it, or at once when the recording has stopped.
//
//   LiveCaptureReader reader(folder, CaptureFile::System);
//   TRY(read_live_capture(reader, /*drain=*/false, [&](const CaptureEvent& event) { ... }));
//
// Thread contract: a reader and its sources belong to one thread. The
// files are written concurrently; the reader trusts only their WAV
// headers' data lengths (plain or sealed) to know how far to read.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavik/base/io_error.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::live_names {

inline constexpr std::uint32_t LIVE_SAMPLE_RATE = 16000;
// At most 60 seconds of audio per block.
inline constexpr std::uint64_t MAX_BLOCK_SAMPLES = 960000;

// Which file of each chunk a reader follows.
enum class CaptureFile : std::uint8_t {
  System = 0,      // the manifest chunk's system_wav_relative
  Mic = 1,         // the manifest chunk's mic_wav_relative
  MicLiveAec = 2,  // chunks/<index, 4 digits at least>/mic_live_aec.wav
};

// The followed file of a chunk, inside the session folder.
std::filesystem::path capture_file_path(const std::filesystem::path& session_root,
                                        const recording::ChunkManifest& chunk, CaptureFile file);

// A block of new samples, or (end_of_chunk) the end of a chunk with
// `start` the number of samples handed out for it.
struct CaptureEvent {
  std::span<const float> samples{};
  bool end_of_chunk = false;
  std::uint64_t start = 0;            // first sample's position in the chunk file
  std::uint32_t chunk_index = 0;
  std::uint32_t chunk_offset_ms = 0;  // where the chunk starts on the session timeline
};

struct OpenCapture {
  bool seen = false;
  std::uint64_t last_length = 0;
  std::optional<std::uint64_t> chunk_length{};
  std::filesystem::path path{};
  std::uint64_t position = 0;
  std::uint32_t chunk_index = 0;
  bool finished = false;
};

// The manifest's metadata when it was last parsed.
struct ManifestStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t size = 0;
  bool operator==(const ManifestStamp&) const = default;
};

class LiveCaptureReader {
 public:
  LiveCaptureReader(std::filesystem::path session_root, CaptureFile file)
      : m_root(std::move(session_root)), m_file(file) {}

  const std::vector<OpenCapture>& files() const { return m_open; }
  // Times the manifest was parsed (for tests).
  std::size_t manifest_parses() const { return m_parses; }
  bool all_finished() const;

 private:
  friend base::IoResult<void> read_live_capture(LiveCaptureReader&, bool,
                                                const std::function<void(const CaptureEvent&)>&);
  std::filesystem::path m_root;
  CaptureFile m_file;
  std::optional<ManifestStamp> m_stamp;
  std::vector<OpenCapture> m_open;
  std::vector<float> m_buffer;
  std::vector<recording::ChunkManifest> m_chunks;
  std::size_t m_parses = 0;
};

// One poll. drain: the recording has stopped; everything readable is read
// and every chunk is closed (one that cannot be opened as it is). Errors:
// manifest.json's metadata or read, an invalid manifest (invalid data with
// the parser's message), a read inside a chunk file (blocks handed out
// before it stay handed out).
base::IoResult<void> read_live_capture(LiveCaptureReader& reader, bool drain,
                                       const std::function<void(const CaptureEvent&)>& consumer);

// Appends up to `count` samples of the file from sample `offset` (channels
// averaged, scaled to ±1) and returns how many. Errors: the file's; invalid
// data for a file that is not a WAV or "<path> is <rate> Hz" for a rate
// other than 16000.
base::IoResult<std::uint64_t> read_capture_range(const std::filesystem::path& path, std::uint64_t offset,
                                                 std::uint64_t count, std::vector<float>& buffer);

// Samples per channel a chunk file holds now, or none when it cannot be
// opened, is not a WAV or is not at 16 kHz.
std::optional<std::uint64_t> capture_file_length(const std::filesystem::path& path);

// A block of samples as a live naming worker reads it.
struct SampleBlock {
  std::span<const float> samples{};
  std::uint64_t start = 0;
  std::uint32_t chunk_offset_ms = 0;
};
using SampleConsumer = std::function<void(const SampleBlock&)>;

// Where a live naming worker takes its audio from.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  virtual base::IoResult<void> read(bool drain, const SampleConsumer& consumer) = 0;
};

// Every block of the reader, end marks left out.
class PlainCapture : public CaptureSource {
 public:
  explicit PlainCapture(LiveCaptureReader reader) : m_reader(std::move(reader)) {}
  base::IoResult<void> read(bool drain, const SampleConsumer& consumer) override;

 private:
  LiveCaptureReader m_reader;
};

// Reads only while its check says yes, asking it at most every 2 seconds;
// while closed the reader is not polled at all, so nothing is lost. A
// drain reads without asking.
class GatedCapture : public CaptureSource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  GatedCapture(LiveCaptureReader reader, std::function<bool()> check, Clock clock = std::chrono::steady_clock::now)
      : m_reader(std::move(reader)), m_check(std::move(check)), m_clock(std::move(clock)) {}
  base::IoResult<void> read(bool drain, const SampleConsumer& consumer) override;

 private:
  LiveCaptureReader m_reader;
  std::function<bool()> m_check;
  Clock m_clock;
  std::optional<std::chrono::steady_clock::time_point> m_last_check;
  bool m_last_answer = false;
};

}  // namespace tavik::live_names

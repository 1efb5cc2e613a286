#pragma once
// Where a track file's samples go. A frame writer appends the bare 16-bit
// samples to a sink; the sink decides the file's form. The plain sink here
// writes a RIFF/WAVE file whose size fields are kept current after every
// frame; a sealed sink plugs in through the same interface.
//
// Thread contract: a sink belongs to one thread at a time (the writer's).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "tavik/base/io_error.h"

namespace tavik::audio_engine {

class TrackSink {
 public:
  virtual ~TrackSink() = default;

  // Appends sample bytes (little-endian 16-bit; never more than 8192 bytes
  // at once). On failure the bytes may be partly in the file.
  virtual base::IoResult<void> append(std::span<const std::uint8_t> bytes) = 0;
  // Upkeep after a whole frame: a plain file rewrites its size fields so it
  // is a valid WAV file up to this frame; a sealed file seals a full piece.
  virtual base::IoResult<void> after_frame() = 0;
  // Sample bytes accepted so far.
  virtual std::uint64_t data_bytes() const = 0;
  // Completes the file (final size fields or last sealed piece) and closes
  // it. The file is closed even when completing fails; that failure is
  // returned. Called at most once.
  virtual base::IoResult<void> finish() = 0;
};

// Creates the sink of a new track file at a path (16000 Hz, mono, 16-bit).
using TrackSinkOpener =
    std::function<base::IoResult<std::unique_ptr<TrackSink>>(const std::filesystem::path& path)>;

// Length of the plain WAV header written at creation.
inline constexpr std::uint64_t WAV_HEADER_BYTES = 44;

// Creates (or truncates) a plain WAV file with a 44-byte header whose size
// fields read 36 and 0, through the retrying file operations.
base::IoResult<std::unique_ptr<TrackSink>> open_plain_wav_sink(const std::filesystem::path& path);

}  // namespace tavik::audio_engine

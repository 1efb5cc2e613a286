#pragma once
// The control channel of a recording's capture loop. The recorder opens
// and closes chunks, pauses and resumes the live taps, switches the
// microphone and stops capture through it; the supervisor asks for the
// loopback to be re-bound; recording control mutes. The loop takes the
// requests one at a time, in order.
//
// Opening and closing a chunk are the exchanges with an answer: the
// requester waits up to 10 s. A claim flag shared by both sides of an open
// decides, with one atomic compare-and-exchange from "pending" each,
// whether the loop installs the new writers or the requester reports a
// time-out, so a late answer never swaps files behind the back of a
// requester that has given up. Both answers carry what the chunk that was
// closed holds (ClosedChunk), taken from its writers as they closed, so the
// manifest never has to read the length of a file still being written.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/channel.h"
#include "tavik/audio_engine/frame_tap.h"
#include "tavik/audio_engine/track_sink.h"
#include "tavik/audio_engine/wav_frame_writer.h"

namespace tavik::audio_engine {

enum class ClaimState : std::uint8_t { Pending = 0, Claimed = 1, Abandoned = 2 };

// A chunk whose writers were closed: its index, each track file's length as
// its writer wrote it (silence filled into gaps included), and the counters
// of the frames written into it: what the chunk's manifest entry records.
struct ClosedChunk {
  std::uint32_t index = 0;
  std::uint64_t mic_samples = 0;
  std::uint64_t system_samples = 0;
  // Capture time of each track's first frame in the chunk; 0 when unknown.
  std::uint64_t mic_host_ns = 0;
  std::uint64_t system_host_ns = 0;
  std::uint64_t mic_zero_samples = 0;
  std::uint64_t mic_longest_zero_run = 0;
  bool operator==(const ClosedChunk&) const = default;
};

// The answer to an OpenChunk: the chunk the new writers replaced, if one
// was open (a rotation), or the open's error.
using OpenChunkAnswer = AudioResult<std::optional<ClosedChunk>>;

// The loop's half of an OpenChunk exchange: the reply sender and the claim
// flag.
struct OpenChunkReply {
  Sender<OpenChunkAnswer> sender;
  std::shared_ptr<std::atomic<std::uint8_t>> claim;
};

namespace capture_requests {
struct OpenChunk {
  OpenChunkReply reply;
  std::uint32_t index = 0;
  std::filesystem::path mic_path;
  std::filesystem::path system_path;
};
// Answered (when a reply sender is given) with the chunk that was closed,
// or none when no chunk was open.
struct CloseChunk {
  std::optional<Sender<std::optional<ClosedChunk>>> reply;
};
struct Shutdown {};
struct SetMicTap {
  std::optional<FrameTapSender> tap;
};
struct SetSystemTap {
  std::optional<FrameTapSender> tap;
};
struct SwitchMic {
  CaptureSource source;
};
struct ReopenSystem {};
struct SetMicMuted {
  bool muted = false;
};
}  // namespace capture_requests

using CaptureRequest =
    std::variant<capture_requests::OpenChunk, capture_requests::CloseChunk, capture_requests::Shutdown,
                 capture_requests::SetMicTap, capture_requests::SetSystemTap, capture_requests::SwitchMic,
                 capture_requests::ReopenSystem, capture_requests::SetMicMuted>;

using CaptureControlSender = Sender<CaptureRequest>;
using CaptureControlReceiver = Receiver<CaptureRequest>;

inline std::pair<CaptureControlSender, CaptureControlReceiver> make_capture_control_channel() {
  return make_channel<CaptureRequest>();
}

// How long a requester waits for the loop to open a chunk.
inline constexpr std::chrono::milliseconds OPEN_CHUNK_TIMEOUT{10'000};

// Hands a request to the loop; "PipeWire: control channel closed" when the
// loop has gone. Any thread.
AudioResult<void> capture_control_request(const CaptureControlSender& control, CaptureRequest request);

// Asks the loop to open chunk `index` with these two track files and waits
// for its answer (at most `timeout`, unless the loop claimed the request in
// time, in which case its answer is awaited). Any thread but the loop's.
OpenChunkAnswer request_open_chunk(const CaptureControlSender& control, std::uint32_t index,
                                   const std::filesystem::path& mic_path, const std::filesystem::path& system_path,
                                   std::chrono::milliseconds timeout = OPEN_CHUNK_TIMEOUT);

// Asks the loop to close the open chunk's writers and waits at most
// `timeout` for what they held (none when no chunk was open). Errors:
// "control channel closed", "capture loop did not close the chunk within
// {}s" (the loop still closes it when it gets to the request) and "capture
// loop dropped the request to close the chunk". Any thread but the loop's.
AudioResult<std::optional<ClosedChunk>> request_close_chunk(const CaptureControlSender& control,
                                                            std::chrono::milliseconds timeout = OPEN_CHUNK_TIMEOUT);

// The loop's side: creates both writers (mic first) and claims the
// request. Returns them for the loop to install, after which it calls
// reply_ok. On failure the error is logged and answered and nothing is
// returned. When the requester has already given up, the new writers are
// finished, their (still empty) files removed, and nothing is returned.
std::optional<std::pair<WavFrameWriter, WavFrameWriter>> open_chunk_writers(
    OpenChunkReply& reply, std::uint32_t index, const std::filesystem::path& mic_path,
    const std::filesystem::path& system_path, std::uint32_t sample_rate,
    const TrackSinkOpener& opener = open_plain_wav_sink, const CaptureClock& clock = system_capture_clock());

// Answers success with the chunk the new writers replaced (ignored when the
// requester is gone) and releases the reply half.
void reply_ok(OpenChunkReply& reply, std::optional<ClosedChunk> replaced = std::nullopt);

// The error for a track file that could not be created: "cannot open the
// {track} track file {path}: {I/O error}".
AudioError track_file_error(std::string_view track, const std::filesystem::path& path, const AudioError& error);

}  // namespace tavik::audio_engine

/*
 * Passes requests to open and close chunks from a controlling thread to the capture loop and waits
 * a limited time for the answers. Each request carries the sending end of a one-off reply channel,
 * so a loop that drops a request closes the channel and the requester sees that at once. An open
 * request also carries a shared claim flag, which settles the race between a requester giving up
 * and a loop finishing the open. Whichever side moves the flag away from Pending first decides the
 * outcome for both.
 */
#include "tavik/audio_engine/capture_control.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::audio_engine {
namespace {

// Only one side can win, because the exchange succeeds only while the flag still reads Pending.
// The loser finds the winner's state in `seen`.
bool claim_from_pending(std::atomic<std::uint8_t>& flag, ClaimState to, std::uint8_t* seen) {
  std::uint8_t expected = static_cast<std::uint8_t>(ClaimState::Pending);
  const bool won = flag.compare_exchange_strong(expected, static_cast<std::uint8_t>(to));
  *seen = expected;
  return won;
}

void fail_open(OpenChunkReply& reply, std::uint32_t index, AudioError error) {
  // Logged before the send, which moves the error away.
  TAVIK_LOG_ERROR(log_target::CAPTURE, "open chunk {}: {}", index, error.to_string());
  (void)reply.sender.send(std::unexpected(std::move(error)));
}

void remove_unused_track_file(const std::filesystem::path& path) {
  // A file that is already gone counts as removed; other failures are only logged, since the open
  // has been given up anyway.
  if (auto r = syncsafe::syncsafe_remove_file(path); !r && !r.error().is(std::errc::no_such_file_or_directory)) {
    TAVIK_LOG_WARN(log_target::CAPTURE, "could not remove the unused track file {}: {}", path.string(),
                   r.error().to_string());
  }
}

}  // namespace

AudioResult<void> capture_control_request(const CaptureControlSender& control, CaptureRequest request) {
  if (!control.send(std::move(request))) return std::unexpected(AudioError::pipewire("control channel closed"));
  return {};
}

// Returns the loop's answer, or an error if the request can't be sent, is dropped or times out.
// After a timeout error the loop can no longer claim this request, so the chunk won't be opened
// behind the caller's back.
OpenChunkAnswer request_open_chunk(const CaptureControlSender& control, std::uint32_t index,
                                   const std::filesystem::path& mic_path, const std::filesystem::path& system_path,
                                   std::chrono::milliseconds timeout) {
  auto [reply_sender, reply_receiver] = make_channel<OpenChunkAnswer>();
  // Shared between both threads, so the flag stays valid for whichever side finishes last.
  auto claim = std::make_shared<std::atomic<std::uint8_t>>(static_cast<std::uint8_t>(ClaimState::Pending));
  capture_requests::OpenChunk request{OpenChunkReply{std::move(reply_sender), claim}, index, mic_path, system_path};
  if (auto sent = capture_control_request(control, std::move(request)); !sent) {
    return std::unexpected(std::move(sent).error());
  }

  const auto dropped = [index] {
    return std::unexpected(AudioError::io(base::IoError::custom(
        std::errc::io_error, fmt::format("capture loop dropped the request to open chunk {}", index))));
  };

  std::optional<OpenChunkAnswer> answer;
  // A fixed point in time taken after the send, so time spent queuing the request isn't counted.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  switch (reply_receiver.recv_until(deadline, answer)) {
    case RecvStatus::Value: return std::move(*answer);
    case RecvStatus::Closed: return dropped();
    case RecvStatus::Timeout: break;
  }

  std::uint8_t seen = 0;
  // Winning here makes the loop's own claim fail, which tells it to discard the files it has
  // opened.
  if (claim_from_pending(*claim, ClaimState::Abandoned, &seen)) {
    return std::unexpected(AudioError::io(base::IoError::custom(
        std::errc::timed_out, fmt::format("capture loop did not open chunk {} within {}s", index,
                                          std::chrono::duration_cast<std::chrono::seconds>(timeout).count()))));
  }
  // The loop claimed the request in the meantime: its answer is on the way.
  answer = reply_receiver.recv();
  // The second wait has no deadline, because a claimed request is either answered or dropped; an
  // empty result means the sender went away without answering.
  if (!answer) return dropped();
  return std::move(*answer);
}

// Runs on the loop's side. It returns both writers only if the request was claimed. From then on
// the requester may be waiting without a deadline, so the caller must answer or let go of the
// reply.
std::optional<std::pair<WavFrameWriter, WavFrameWriter>> open_chunk_writers(OpenChunkReply& reply, std::uint32_t index,
                                                                            const std::filesystem::path& mic_path,
                                                                            const std::filesystem::path& system_path,
                                                                            std::uint32_t sample_rate,
                                                                            const TrackSinkOpener& opener,
                                                                            const CaptureClock& clock) {
  auto mic = WavFrameWriter::create(WriterTarget::file(mic_path, opener), sample_rate, clock);
  if (!mic) {
    // Sent without a claim: a requester still waiting gets this error, and one that has given up
    // never reads it.
    fail_open(reply, index, track_file_error("mic", mic_path, mic.error()));
    return std::nullopt;
  }
  auto system = WavFrameWriter::create(WriterTarget::file(system_path, opener), sample_rate, clock);
  if (!system) {
    (void)mic->finish();
    fail_open(reply, index, track_file_error("system", system_path, system.error()));
    return std::nullopt;
  }

  std::uint8_t seen = 0;
  // Claimed only after both files are open, so the slow or failing part falls within the
  // requester's timeout. Claiming earlier would make the requester wait for as long as the open
  // takes.
  if (!claim_from_pending(*reply.claim, ClaimState::Claimed, &seen)) {
    TAVIK_LOG_WARN(log_target::CAPTURE, "open chunk {}: its request timed out; the current chunk stays open", index);
    (void)mic->finish();
    (void)system->finish();
    // The requester has reported the open as failed, so nothing will ever
    // refer to these files; leaving them would add empty tracks to the
    // session folder.
    remove_unused_track_file(mic_path);
    remove_unused_track_file(system_path);
    return std::nullopt;
  }
  return std::make_pair(std::move(*mic), std::move(*system));
}

// No claim is used here. The outer optional tells whether an answer arrived, and the inner one is
// the loop's answer itself, which may be empty and still counts as success.
AudioResult<std::optional<ClosedChunk>> request_close_chunk(const CaptureControlSender& control,
                                                            std::chrono::milliseconds timeout) {
  auto [reply_sender, reply_receiver] = make_channel<std::optional<ClosedChunk>>();
  if (auto sent = capture_control_request(control, capture_requests::CloseChunk{std::move(reply_sender)}); !sent) {
    return std::unexpected(std::move(sent).error());
  }
  std::optional<std::optional<ClosedChunk>> answer;
  switch (reply_receiver.recv_until(std::chrono::steady_clock::now() + timeout, answer)) {
    case RecvStatus::Value: return std::move(*answer);
    case RecvStatus::Closed:
      return std::unexpected(AudioError::io(
          base::IoError::custom(std::errc::io_error, "capture loop dropped the request to close the chunk")));
    case RecvStatus::Timeout: break;
  }
  return std::unexpected(AudioError::io(base::IoError::custom(
      std::errc::timed_out, fmt::format("capture loop did not close the chunk within {}s",
                                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count()))));
}

void reply_ok(OpenChunkReply& reply, std::optional<ClosedChunk> replaced) {
  (void)reply.sender.send(OpenChunkAnswer{std::move(replaced)});
  // Releases the reply's ends once the answer is sent, so this reply object can't be used for a
  // second one.
  reply.sender.reset();
  reply.claim.reset();
}

// An I/O or WAV error with an underlying I/O error passes that on, which keeps its error code.
// Other errors are wrapped as a general I/O error whose text includes their own prefix.
AudioError track_file_error(std::string_view track, const std::filesystem::path& path, const AudioError& error) {
  base::IoError io = error.io_error() && (error.kind() == AudioError::Kind::Io || error.kind() == AudioError::Kind::Wav)
                         ? *error.io_error()
                         : base::IoError::custom(std::errc::io_error, error.to_string());
  return AudioError::track_file(std::string(track), path, std::move(io));
}

}  // namespace tavik::audio_engine

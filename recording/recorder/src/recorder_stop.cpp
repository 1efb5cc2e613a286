// stop_recorder and the release of a recorder.

#include <algorithm>

#include "recorder_parts.h"
#include "tavik/base/log.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/recorder_services/wall_clock.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::recorder {

using namespace audio_engine;
using recording::AecMode;
using recording::SessionManifest;

namespace {

template <class T>
void stop_service(std::unique_ptr<T>& service) {
  if (!service) return;
  service->stop();
  service.reset();
}

// Ends the capture engine: taps detached, Shutdown, a bounded wait.
RecordingResult<void> stop_capture(RecorderParts& r) {
  CaptureEngine& engine = *r.capture;
  (void)capture_control_request(engine.control(), capture_requests::SetMicTap{std::nullopt});
  (void)capture_control_request(engine.control(), capture_requests::SetSystemTap{std::nullopt});
  // The live pipeline's tap channels close once the engine's copies are gone too.
  r.mic_tap.reset();
  r.system_tap.reset();
  RecordingResult<void> result;
  if (auto sent = capture_control_request(engine.control(), capture_requests::Shutdown{}); !sent) {
    result = std::unexpected(RecordingError::audio_engine(sent.error()));
  } else {
    const EngineEnd end = engine.join_for(r.limits.engine_join);
    switch (end.kind) {
      case EngineEnd::Kind::Clean: break;
      case EngineEnd::Kind::Failed: result = std::unexpected(RecordingError::audio_engine(*end.error)); break;
      case EngineEnd::Kind::Abnormal: result = std::unexpected(RecordingError::worker_gone()); break;
      case EngineEnd::Kind::Abandoned:
        // The chunk's files were closed before; a stream stuck in the audio
        // server must not hold up the window or the application's exit.
        TAVIK_LOG_WARN(LOG_TARGET, "the capture engine did not end within {}s; it is left to end on its own",
                       std::chrono::duration_cast<std::chrono::seconds>(r.limits.engine_join).count());
        break;
    }
  }
  r.capture.reset();
  return result;
}

void set_stop_state(SessionManifest& m, bool speaker_latch, std::int64_t now) {
  const bool all_voice_processed =
      !m.chunks.empty() && std::all_of(m.chunks.begin(), m.chunks.end(),
                                       [](const recording::ChunkManifest& c) { return c.mic_voice_processed; });
  m.aec_mode = all_voice_processed ? AecMode::Capture : speaker_latch ? AecMode::Always : AecMode::Disabled;
  if (m.chunks.empty()) return;
  for (auto it = m.recording_segments.rbegin(); it != m.recording_segments.rend(); ++it) {
    if (it->stopped_at_unix_seconds) continue;
    it->stopped_at_unix_seconds = now;
    it->last_chunk_index = m.chunks.back().index;
    break;
  }
}

}  // namespace

RecordingResult<std::filesystem::path> stop_recorder(std::unique_ptr<Recorder> recorder, bool keep) {
  RecorderParts& r = recorder->parts();
  RecordingResult<void> result;

  if (r.state != RecorderState::Recording && r.state != RecorderState::Paused) {
    result = std::unexpected(RecordingError::recorder_state_refused(recorder_state_name(r.state),
                                                                      recorder_state_name(RecorderState::Stopped)));
  } else {
    r.state = RecorderState::Stopped;
    std::optional<ClosedChunk> closed;
    if (r.capture) {
      auto answer = request_chunk_close(r);
      if (answer) {
        closed = *answer;
      } else {
        result = std::unexpected(std::move(answer).error());
      }
    }
    if (result && std::exchange(r.chunk_open, false)) result = close_chunk(r, closed);
    // From here the recording's audio is all on disk; what follows is the
    // teardown of its threads, which must not keep the user waiting.
    if (result) TAVIK_LOG_INFO(LOG_TARGET, "recorder: stop: the last chunk is closed");
    if (result) {
      stop_service(r.routing_watcher);
      if (r.capture) result = stop_capture(r);
    }
    if (result && r.live) {
      r.live->finish(keep);
      r.live.reset();
    }
  }

  // Whatever happened above, the rest of the threads end.
  stop_service(r.supervisor);
  r.notices.reset();
  if (r.virtual_sink) {
    std::lock_guard lock(r.virtual_sink->mutex);
  }
  r.virtual_sink.reset();
  stop_service(r.proc_sampler);
  const std::uint64_t end_ms = recorder_services::now_unix_ms();
  if (r.telemetry && r.telemetry->enabled()) {
    recorder_services::send_jsonl_line(
        *r.telemetry,
        recorder_services::telemetry_record(end_ms, recorder_services::telemetry_events::End{r.telemetry->dropped()}));
  }
  if (!result) return std::unexpected(std::move(result).error());

  if (keep) {
    const bool latch = r.speaker_latch->load();
    // The segment ends after the "end" record, never before it: whole
    // seconds taken now could still fall before its millisecond time.
    const auto end_seconds = static_cast<std::int64_t>((end_ms + 999) / 1000);
    const std::int64_t now = std::max(session_store::now_unix_seconds(), end_seconds);
    if (auto written = rewrite_manifest(r, [&](SessionManifest& m) { set_stop_state(m, latch, now); }); !written) {
      return std::unexpected(std::move(written).error());
    }
  }
  (void)syncsafe::syncsafe_remove_file(r.heartbeat_path);
  std::filesystem::path folder = r.session.folder;
  recorder.reset();
  return folder;
}

void release_parts(RecorderParts& r) {
  r.session.manifest = recording::SessionManifest{};
  // The control sender goes with the engine handle, which ends the engine;
  // the wait for it has its limit.
  r.capture.reset();
  stop_service(r.routing_watcher);
  r.sleep_inhibit.reset();
  if (r.live) {
    r.live->finish(false);
    r.live.reset();
  }
  r.mic_tap.reset();
  r.system_tap.reset();
  r.mic_change = MicChangeSender{};
  r.flight_recorder.reset();
  r.telemetry.reset();
  stop_service(r.proc_sampler);
  r.topology_subscription.reset();
  stop_service(r.supervisor);
  r.notices.reset();
  r.virtual_sink.reset();
}

Recorder::~Recorder() {
  if (m_parts) release_parts(*m_parts);
}

}  // namespace tavik::recorder

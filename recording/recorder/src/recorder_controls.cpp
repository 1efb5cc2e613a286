// Pause and resume, the user's microphone switch and mute, the notices and
// the recorded time.

#include <limits>

#include "recorder_parts.h"
#include "tavik/base/log.h"
#include "tavik/recorder_services/flight_recorder.h"
#include "tavik/recorder_services/heartbeat.h"

namespace tavik::recorder {

using namespace audio_engine;

Recorder::Recorder(std::unique_ptr<RecorderParts> parts) : m_parts(std::move(parts)) {}

RecorderState Recorder::state() const { return m_parts->state; }
const std::filesystem::path& Recorder::session_dir() const { return m_parts->session.folder; }
const recording::SessionManifest& Recorder::manifest() const { return m_parts->session.manifest; }
bool Recorder::chunk_open() const { return m_parts->chunk_open; }

std::string_view recorder_state_name(RecorderState state) {
  switch (state) {
    case RecorderState::Idle: return "Idle";
    case RecorderState::Recording: return "Recording";
    case RecorderState::Paused: return "Paused";
    case RecorderState::Stopped: return "Stopped";
  }
  return "Idle";
}

// Asks the engine to close the chunk and waits (bounded) for what its files
// hold. A send that fails is the error; an engine that does not answer in
// time still closes the files when it gets there, and the counters stand
// in for the answer.
RecordingResult<std::optional<ClosedChunk>> request_chunk_close(RecorderParts& r) {
  auto closed = request_close_chunk(r.capture->control(), r.limits.chunk_answer);
  if (closed) return std::move(*closed);
  if (closed.error().kind() == AudioError::Kind::PipeWire) {
    return std::unexpected(RecordingError::audio_engine(closed.error()));
  }
  TAVIK_LOG_WARN(LOG_TARGET, "the capture engine did not answer the chunk close ({}); its counters stand in",
                 closed.error().to_string());
  return std::optional<ClosedChunk>{};
}

namespace {

RecordingResult<void> refresh_heartbeat(RecorderParts& r) {
  if (auto written = recorder_services::write_heartbeat(r.heartbeat_path); !written) {
    return std::unexpected(RecordingError::io(r.heartbeat_path, std::move(written).error()));
  }
  return {};
}

// A write that failed while the recording changed state: the state change
// stands (the audio is closed or reopened as asked), the write is logged
// and, for the manifest, tried again later.
void log_failed_write(std::string_view what, const RecordingResult<void>& written) {
  if (!written) TAVIK_LOG_WARN(LOG_TARGET, "{}: {}; kept and written again later", what, written.error().to_string());
}

RecordingResult<void> invalid_transition(RecorderState from, RecorderState to) {
  return std::unexpected(RecordingError::recorder_state_refused(recorder_state_name(from), recorder_state_name(to)));
}

}  // namespace

RecordingResult<void> pause_recorder(Recorder& recorder) {
  RecorderParts& r = recorder.parts();
  if (r.state != RecorderState::Recording) return invalid_transition(r.state, RecorderState::Paused);
  r.state = RecorderState::Paused;
  r.paused->store(true);
  std::optional<ClosedChunk> closed;
  if (r.capture) {
    auto answer = request_chunk_close(r);
    if (!answer) return std::unexpected(std::move(answer).error());
    closed = *answer;
  }
  const bool was_open = std::exchange(r.chunk_open, false);
  if (was_open) log_failed_write("manifest after the pause", close_chunk(r, closed));
  if (r.capture) {
    (void)capture_control_request(r.capture->control(), capture_requests::SetMicTap{std::nullopt});
    (void)capture_control_request(r.capture->control(), capture_requests::SetSystemTap{std::nullopt});
  }
  log_failed_write("heartbeat after the pause", refresh_heartbeat(r));
  return {};
}

RecordingResult<void> resume_recorder(Recorder& recorder) {
  RecorderParts& r = recorder.parts();
  if (r.state != RecorderState::Paused) return invalid_transition(r.state, RecorderState::Recording);
  r.state = RecorderState::Recording;
  r.paused->store(false);
  if (r.capture) {
    if (auto sent = capture_control_request(r.capture->control(), capture_requests::SetMicTap{r.mic_tap}); !sent) {
      return std::unexpected(RecordingError::audio_engine(sent.error()));
    }
    if (auto sent = capture_control_request(r.capture->control(), capture_requests::SetSystemTap{r.system_tap});
        !sent) {
      return std::unexpected(RecordingError::audio_engine(sent.error()));
    }
  }
  if (auto opened = open_chunk(r); !opened && !r.chunk_open) {
    // No chunk could be opened (a full drive): the recording stays paused,
    // as it really is, and the caller hears why.
    r.state = RecorderState::Paused;
    r.paused->store(true);
    if (r.capture) {
      (void)capture_control_request(r.capture->control(), capture_requests::SetMicTap{std::nullopt});
      (void)capture_control_request(r.capture->control(), capture_requests::SetSystemTap{std::nullopt});
    }
    return opened;
  } else if (!opened) {
    log_failed_write("manifest after the resume", opened);
  }
  log_failed_write("heartbeat after the resume", refresh_heartbeat(r));
  return {};
}

RecordingResult<void> switch_recorder_mic(Recorder& recorder, const CaptureSource& source,
                                          std::optional<float> env_min_hint, std::optional<std::int16_t> floor_hint) {
  RecorderParts& r = recorder.parts();
  if (r.active_mic->get().id == source.id) return {};
  const std::string node_name = source.node_name;
  if (r.capture) {
    if (auto sent = capture_control_request(r.capture->control(), capture_requests::SwitchMic{source}); !sent) {
      return std::unexpected(RecordingError::audio_engine(sent.error()));
    }
  }
  (void)r.mic_change.send(MicChange{source.id, node_name});
  r.env_min->store(env_min_hint.value_or(DEFAULT_ENV_MIN));
  r.mic_activity->dead_air_floor.store(floor_hint.value_or(0));
  r.mic_activity->last_above_floor_ms.store(recording_ms(r));
  {
    std::lock_guard lock(r.active_mic->mutex);
    ActiveMic& mic = r.active_mic->mic;
    if (mic.node_name != node_name) mic.previous = mic.node_name;
    mic.id = source.id;
    mic.node_name = node_name;
  }
  if (r.flight_recorder) {
    recorder_services::record_mic_switch(*r.flight_recorder, source.id, env_min_hint,
                                         r.voice_processed && r.voice_processed->load());
  }
  return {};
}

bool take_system_sound_seen(Recorder& recorder) {
  const RecorderParts& r = recorder.parts();
  return r.system_sound_seen && r.system_sound_seen->exchange(false);
}

bool recorder_voice_processed(const Recorder& recorder) {
  const RecorderParts& r = recorder.parts();
  return r.capture && r.voice_processed && r.voice_processed->load();
}

bool set_recorder_mic_muted(Recorder& recorder, bool muted) {
  RecorderParts& r = recorder.parts();
  // The microphone track records zeros while muted; the device's level
  // and mute flag stay as the user set them, so unmuting restores exactly
  // what was there.
  r.mic_muted->store(muted);
  if (r.capture) (void)capture_control_request(r.capture->control(), capture_requests::SetMicMuted{muted});
  TAVIK_LOG_INFO(LOG_TARGET, "microphone {} in the recording", muted ? "muted" : "unmuted");
  return true;
}

std::vector<AudioNotice> drain_audio_notices(Recorder& recorder) {
  std::vector<AudioNotice> notices;
  RecorderParts& r = recorder.parts();
  if (r.notices) {
    while (auto notice = r.notices->try_recv()) notices.push_back(std::move(*notice));
  }
  // A chunk file that refused a frame is told once per chunk.
  if (!r.write_failure_reported) {
    for (const auto& [track, stats] : {std::pair{Track::Mic, r.mic_stats}, std::pair{Track::System, r.system_stats}}) {
      if (!stats || !stats->write_failed.load()) continue;
      r.write_failure_reported = true;
      notices.push_back(audio_notices::RecordingWriteFailed{track, stats->write_failure()});
      break;
    }
  }
  return notices;
}

namespace {

std::uint64_t saturating_ms(std::uint64_t count, std::uint64_t scale, std::uint64_t rate) {
  if (count != 0 && scale > std::numeric_limits<std::uint64_t>::max() / count) {
    return std::numeric_limits<std::uint64_t>::max() / rate;
  }
  return count * scale / rate;
}

}  // namespace

std::uint64_t compute_recorded_ms(const Recorder& recorder) {
  const RecorderParts& r = recorder.parts();
  const auto& chunks = r.session.manifest.chunks;
  const std::uint64_t rate = r.session.manifest.sample_rate == 0 ? 1 : r.session.manifest.sample_rate;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const recording::ChunkManifest& chunk = chunks[i];
    std::uint64_t ms = 0;
    if (r.chunk_open && i + 1 == chunks.size()) {
      // The chunk being written: the frames its tracks have taken so far
      // (its files are still growing, so their headers are not read).
      ms = saturating_ms(std::max(r.mic_stats->samples.load(), r.system_stats->samples.load()), 1000, rate);
    } else if (chunk.audio_samples) {
      ms = saturating_ms(*chunk.audio_samples, 1000, rate);
    } else if (chunk.mic_samples || chunk.system_samples) {
      ms = saturating_ms(std::max(chunk.mic_samples.value_or(0), chunk.system_samples.value_or(0)), 1000, rate);
    } else if (chunk.duration_seconds) {
      ms = saturating_ms(*chunk.duration_seconds, 1000, 1);
    }
    total =
        total > std::numeric_limits<std::uint64_t>::max() - ms ? std::numeric_limits<std::uint64_t>::max() : total + ms;
  }
  return total;
}

}  // namespace tavik::recorder

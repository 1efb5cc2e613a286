// The commands that act on a running recording: snapshot, pause, resume,
// stop, cancel and finish, and the recording's tick.

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "log_targets.h"
#include "own_thread.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/finalize/audio_sources_notice.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/library/library_events.h"
#include "tavik/library/library_rows.h"
#include "tavik/recording_control/new_recording_details.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/recording_control/recording_errors.h"
#include "tavik/session_store/manifest_access.h"

namespace tavik::recording_control {

namespace {

using foundation::AppError;

recording::RecorderState snapshot_state(recorder::RecorderState state) {
  return static_cast<recording::RecorderState>(static_cast<std::uint8_t>(state));
}

std::string_view state_text(recorder::RecorderState state) {
  switch (state) {
    case recorder::RecorderState::Idle: return "idle";
    case recorder::RecorderState::Recording: return "recording";
    case recorder::RecorderState::Paused: return "paused";
    case recorder::RecorderState::Stopped: return "stopped";
  }
  return "idle";
}

// The folder's name when it is UTF-8 text.
std::optional<std::string> folder_name(const std::filesystem::path& folder) {
  std::string name = folder.filename().string();
  if (name.empty() || !base::is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::string debug_name(const std::optional<std::string>& name) {
  return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
}

// The segment change of a pause (the open segment ends at the last chunk
// recorded) or a resume (a new segment opens). The segment is named by its
// start, so the change gives the same manifest when applied again.
std::function<void(recording::SessionManifest&)> segment_change(const recording::SessionManifest& current, bool pause,
                                                                std::int64_t now) {
  if (pause) {
    std::optional<recording::RecordingSegment> open;
    for (auto it = current.recording_segments.rbegin(); it != current.recording_segments.rend(); ++it) {
      if (!it->stopped_at_unix_seconds) {
        open = *it;
        break;
      }
    }
    const std::uint32_t last = current.chunks.empty() ? 0 : current.chunks.back().index;
    return [open, last, now](recording::SessionManifest& m) {
      if (!open) return;
      for (auto& segment : m.recording_segments) {
        if (!segment.stopped_at_unix_seconds && segment.started_at_unix_seconds == open->started_at_unix_seconds &&
            segment.first_chunk_index == open->first_chunk_index) {
          segment.stopped_at_unix_seconds = now;
          segment.last_chunk_index = last;
        }
      }
    };
  }
  return [now](recording::SessionManifest& m) {
    const bool open = std::any_of(m.recording_segments.begin(), m.recording_segments.end(),
                                  [](const auto& segment) { return !segment.stopped_at_unix_seconds; });
    if (!open) (void)session_store::begin_recording_segment(m, now);
  };
}

}  // namespace

recording::RecordingSnapshot build_recording_snapshot(const ActiveRecording& recording, std::int64_t now_ms,
                                                      std::uint64_t recorded_ms) {
  const recorder::RecorderState state = recording.recorder->state();
  recording::RecorderReading reading{snapshot_state(state), recording.recorder->session_dir(),
                                     recording.started_at_unix_seconds, recording.live_mode_label,
                                     recording.single_local_speaker};
  recording::RecordingSnapshot snapshot = recording::make_recording_snapshot(reading, now_ms, recorded_ms);
  // A clock the tick holds does not run on the page either.
  if (!recording.anchor.running) snapshot.clock_running_since_unix_ms.reset();
  return snapshot;
}

recording::RecordingSnapshot take_recording_snapshot(ActiveRecording& recording) {
  const std::int64_t now_ms = recording::wall_clock_unix_ms();
  const std::uint64_t recorded_ms = recorder::compute_recorded_ms(*recording.recorder);
  const recorder::RecorderState state = recording.recorder->state();
  recording.anchor = ClockAnchor{state == recorder::RecorderState::Recording, now_ms, recorded_ms};
  return build_recording_snapshot(recording, now_ms, recorded_ms);
}

void park_session_for_finalize(std::string_view session_id, sealfile::SessionKeyPin pin) {
  finalize::register_pending_finalize(session_id, std::move(pin));
}

void send_library_changed(const EventSink& sink, library::LibraryChangeKind kind, std::string_view session_id) {
  const library::EventSender sender = [&sink](std::string_view event,
                                              std::string payload) -> std::expected<void, std::string> {
    if (!sink) return std::unexpected(std::string("no window to tell"));
    sink(event, std::move(payload));
    return {};
  };
  library::emit_library_changed(sender, kind, session_id);
}

void announce_audio_sources_changed(const EventSink& sink, const std::shared_ptr<foundation::AppState>& state) {
  struct Events final : finalize::UiEvents {
    const EventSink& sink;
    explicit Events(const EventSink& s) : sink(s) {}
    void emit(std::string_view event, std::string payload) override {
      if (sink) sink(event, std::move(payload));
    }
  } events(sink);
  std::function<void(bool)> device_hook;
  if (state) device_hook = [state](bool machine) { state->notify_settings_changed(machine); };
  finalize::emit_audio_sources_changed(events, commands::clear_resolved_default_mic, device_hook);
}

std::string snapshot_payload(const std::optional<recording::RecordingSnapshot>& snapshot) {
  return snapshot ? recording::recording_snapshot_event_payload(*snapshot) : std::string("null");
}

RecordingControl::RecordingControl(RecordingServices services) : m_services(std::move(services)) {}

RecordingControl::~RecordingControl() {
  // The sleep reaction acts on the recording: it goes first.
  {
    std::lock_guard lock(m_sleep_mutex);
    m_sleep_watch.reset();
  }
  {
    std::lock_guard lock(m_tick_mutex);
    if (m_tick.joinable()) {
      m_tick.request_stop();
      m_tick.join();
    }
  }
  // A recording still held at the application's end is stopped as a stop
  // would stop it: its key pin waits for the finalize that orphan recovery
  // runs at the next launch.
  if (auto recording = m_handle.take()) (void)stop_body(std::move(*recording));
  // The stop closed the live pipeline's channel; the forwarder sends what
  // was queued and ends.
  std::lock_guard lock(m_forwarder_mutex);
  if (m_forwarder.joinable()) {
    m_forwarder.request_stop();
    m_forwarder.join();
  }
}

void RecordingControl::emit(std::string_view event, std::string payload) const {
  if (m_services.emit) m_services.emit(event, std::move(payload));
}

void RecordingControl::emit_snapshot(const std::optional<recording::RecordingSnapshot>& snapshot) const {
  emit("recording:snapshot", snapshot_payload(snapshot));
}

std::optional<recording::RecordingSnapshot> RecordingControl::snapshot() {
  std::lock_guard lock(m_handle.mutex());
  if (!m_handle.slot()) return std::nullopt;
  return take_recording_snapshot(*m_handle.slot());
}

std::optional<recorder::RecorderState> RecordingControl::active_state() {
  std::lock_guard lock(m_handle.mutex());
  if (!m_handle.slot()) return std::nullopt;
  return m_handle.slot()->recorder->state();
}

std::string RecordingControl::active_state_text() {
  const auto state = active_state();
  return std::string(state ? state_text(*state) : std::string_view("idle"));
}

bool RecordingControl::take_system_sound_seen() {
  std::lock_guard lock(m_handle.mutex());
  return m_handle.slot() && recorder::take_system_sound_seen(*m_handle.slot()->recorder);
}

std::expected<std::string, AppError> RecordingControl::change_state(bool pause, bool announce) {
  std::string state_name;
  std::optional<AppError> manifest_failure;
  {
    std::lock_guard lock(m_handle.mutex());
    if (!m_handle.slot()) return std::unexpected(AppError::not_recording());
    recorder::Recorder& rec = *m_handle.slot()->recorder;
    auto changed = pause ? recorder::pause_recorder(rec) : recorder::resume_recorder(rec);
    if (!changed) {
      // The page shows what the recording really is now, whatever it asked.
      if (announce) emit_snapshot(take_recording_snapshot(*m_handle.slot()));
      return std::unexpected(recording_error_text(changed.error()));
    }
    const std::int64_t now = session_store::now_unix_seconds();
    state_name = std::string(state_text(rec.state()));
    const auto name = folder_name(rec.session_dir());
    TAVIK_LOG_INFO(log_target::RECORDING, "recording: {} session {}", pause ? "paused" : "resumed", debug_name(name));
    if (name) {
      // The segment's end or start goes with the recorder's own manifest
      // changes: a write the drive refuses is the command's failure, and
      // the change stays pending and is written with the next write that
      // succeeds. The recorder's change stands either way.
      auto written = recorder::change_recorder_manifest(rec, segment_change(rec.manifest(), pause, now));
      if (!written) manifest_failure = manifest_write_error(written.error());
    }
  }
  // The snapshot goes out after a failed manifest write too: the recorder
  // did pause or resume, and the page must not show the state it left.
  if (announce) {
    if (auto snapshot = this->snapshot()) emit_snapshot(snapshot);
  }
  if (manifest_failure) return std::unexpected(std::move(*manifest_failure));
  return state_name;
}

std::expected<std::string, AppError> RecordingControl::pause() { return change_state(true, true); }
std::expected<std::string, AppError> RecordingControl::resume() { return change_state(false, true); }
std::expected<std::string, AppError> RecordingControl::pause_active_recording() { return change_state(true, false); }
std::expected<std::string, AppError> RecordingControl::resume_active_recording() { return change_state(false, false); }

std::expected<std::string, AppError> RecordingControl::stop() {
  auto recording = m_handle.take();
  if (!recording) return std::unexpected(AppError::not_recording());
  return on_own_thread<std::string>([this, r = std::move(*recording)]() mutable { return stop_body(std::move(r)); },
                                    AppError::recording);
}

std::expected<void, AppError> RecordingControl::cancel() {
  auto recording = m_handle.take();
  if (!recording) return std::unexpected(AppError::not_recording());
  const std::filesystem::path folder = recording->recorder->session_dir();
  return on_own_thread<void>(
      [this, r = std::move(*recording), folder]() mutable -> std::expected<void, AppError> {
        cancel_body(std::move(r), folder);
        return {};
      },
      AppError::recording);
}

bool RecordingControl::stop_before_delete(std::string_view session_id) {
  std::optional<ActiveRecording> recording;
  {
    std::lock_guard lock(m_handle.mutex());
    auto& slot = m_handle.slot();
    if (!slot || folder_name(slot->recorder->session_dir()) != std::optional<std::string>(session_id)) return false;
    recording = std::move(slot);
    slot.reset();
  }
  (void)on_own_thread<void>(
      [this, r = std::move(*recording)]() mutable -> std::expected<void, AppError> {
        cancel_body(std::move(r), std::nullopt);
        return {};
      },
      AppError::recording);
  return true;
}

std::expected<void, AppError> RecordingControl::finish() {
  if (!m_handle.holds_recording()) return std::unexpected(AppError::not_recording());
  if (m_services.finish_in_main_window) m_services.finish_in_main_window();
  return {};
}

std::expected<std::string, AppError> RecordingControl::stop_body(ActiveRecording recording) {
  m_recording_active.store(false);
  const std::uint64_t seconds = recorder::compute_recorded_ms(*recording.recorder) / 1000;
  const std::string label = recording.live_mode_label;
  const auto session_id = folder_name(recording.recorder->session_dir());
  auto stopped = recorder::stop_recorder(std::move(recording.recorder), true);
  if (session_id) {
    if (m_services.stop_live_names) m_services.stop_live_names(*session_id);
    if (recording.key_pin && m_services.park_for_finalize) {
      m_services.park_for_finalize(*session_id, std::move(*recording.key_pin));
      recording.key_pin.reset();
    }
  }
  // The final manifest holds the chunks' lengths now; a listing cached
  // while the recording ran would go on showing the meeting without them.
  library::notify_library_changed();
  emit_snapshot(std::nullopt);
  std::expected<std::string, AppError> result;
  if (stopped) {
    TAVIK_LOG_INFO(log_target::RECORDING, "recording: stopped after {}s recorded (live={}) -> {}", seconds, label,
                   base::utf8_lossy(stopped->string()));
    result = base::utf8_lossy(stopped->string());
  } else {
    result = std::unexpected(recording_error_text(stopped.error()));
  }
  recording.key_pin.reset();
  recording.teardown.leave();
  return result;
}

void RecordingControl::cancel_body(ActiveRecording recording, const std::optional<std::filesystem::path>& folder) {
  m_recording_active.store(false);
  const std::uint64_t seconds = recorder::compute_recorded_ms(*recording.recorder) / 1000;
  const std::string label = recording.live_mode_label;
  const auto session_id = folder_name(recording.recorder->session_dir());
  auto stopped = recorder::stop_recorder(std::move(recording.recorder), false);
  if (session_id && m_services.cancel_live_names) m_services.cancel_live_names(*session_id);
  // Only a real folder is removed, never what a link points at.
  std::error_code ec;
  if (folder && std::filesystem::is_directory(std::filesystem::symlink_status(*folder, ec))) {
    std::filesystem::remove_all(*folder, ec);
    if (ec)
      TAVIK_LOG_WARN(log_target::RECORDING, "recording: removing cancelled session {}: {}", folder->string(),
                     ec.message());
  }
  emit_snapshot(std::nullopt);
  if (stopped) {
    TAVIK_LOG_INFO(log_target::RECORDING, "recording: stopped after {}s recorded (live={}) -> {}", seconds, label,
                   base::utf8_lossy(stopped->string()));
  }
  // The page drops the session's row once its folder is gone.
  if (folder && session_id && !std::filesystem::exists(std::filesystem::symlink_status(*folder, ec))) {
    send_library_changed(m_services.emit, library::LibraryChangeKind::Deleted, *session_id);
  }
  recording.key_pin.reset();
  recording.teardown.leave();
}

}  // namespace tavik::recording_control

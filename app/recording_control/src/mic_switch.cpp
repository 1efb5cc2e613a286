// The microphone switch and mute of a running recording.

#include <fmt/format.h>

#include "tavik/commands/settings_commands.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/recording_control/recording_errors.h"

namespace tavik::recording_control {

using foundation::AppError;

std::expected<void, AppError> RecordingControl::switch_mic(std::uint32_t source_id) {
  // The source is looked up before the recording: an unknown id is
  // reported whether or not a recording runs.
  auto sources = m_services.list_sources ? m_services.list_sources() : commands::live_source_lister()();
  if (!sources)
    return std::unexpected(AppError::recording(fmt::format("list sources: {}", sources.error().to_string())));
  const audio_engine::CaptureSource* source = nullptr;
  for (const auto& s : *sources) {
    if (s.id == source_id) {
      source = &s;
      break;
    }
  }
  if (source == nullptr) return std::unexpected(AppError::recording(fmt::format("mic source {} not found", source_id)));

  std::lock_guard lock(m_handle.mutex());
  auto& slot = m_handle.slot();
  if (!slot) return std::unexpected(AppError::not_recording());
  recorder::Recorder& rec = *slot->recorder;
  const bool voice_processed = recorder::recorder_voice_processed(rec);
  const recorder::LevelHints gates =
      m_services.level_hints ? m_services.level_hints(source->description, voice_processed) : recorder::LevelHints{};
  if (auto switched = recorder::switch_recorder_mic(rec, *source, gates.env_min, gates.floor); !switched) {
    return std::unexpected(recording_error_text(switched.error()));
  }
  return {};
}

std::expected<void, AppError> RecordingControl::set_mic_muted(bool muted) {
  std::lock_guard lock(m_handle.mutex());
  auto& slot = m_handle.slot();
  if (!slot) return std::unexpected(AppError::not_recording());
  // The recorder silences its own capture path; the user's system
  // microphone level is left exactly as it is.
  (void)recorder::set_recorder_mic_muted(*slot->recorder, muted);
  return {};
}

}  // namespace tavik::recording_control

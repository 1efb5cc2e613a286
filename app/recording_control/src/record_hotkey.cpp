// The record hotkey's action.

#include "tavik/recording_control/record_hotkey.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/recording_control/new_recording_details.h"

namespace tavik::recording_control {

namespace {

using audio_engine::CaptureSource;
using audio_engine::SourceKind;
using foundation::AppError;

}  // namespace

// Tries three choices in order: the microphone named by the stored key, the one the enumeration
// reports as default endpoint, then the first microphone listed. A source whose kind is not Mic is
// never returned, so a list holding nothing but monitors gives nullopt, as an empty list does.
std::optional<CaptureSource> choose_hotkey_mic(const HotkeySources& sources,
                                               const std::optional<std::string>& default_mic_key) {
  // The stored default counts only while it names a microphone: the start
  // records its microphone track from capture sources alone, so an
  // output's monitor stored there falls through to a real microphone.
  if (default_mic_key) {
    for (const auto& source : sources.sources) {
      if (source.node_name != *default_mic_key) continue;
      if (source.kind == SourceKind::Mic) return source;
      TAVIK_LOG_WARN(log_target::RECORDING,
                     "record hotkey: the stored default microphone '{}' is an output's monitor; starting from a "
                     "microphone instead",
                     source.node_name);
      // One match settles the stored key: the search stops at the first source of that name, and
      // the choice moves on to the default endpoint.
      break;
    }
  }
  if (sources.default_mic_endpoint) {
    for (const auto& source : sources.sources) {
      if (source.kind == SourceKind::Mic && source.node_name == *sources.default_mic_endpoint) return source;
    }
  }
  for (const auto& source : sources.sources) {
    if (source.kind == SourceKind::Mic) return source;
  }
  return std::nullopt;
}

void record_hotkey_pressed(RecordingControl& control, const HotkeyServices& services) {
  const auto show_main = [&] {
    if (services.show_main_window) services.show_main_window();
  };
  const auto emit = [&](std::string_view event, std::optional<std::string> text) {
    if (services.emit) services.emit(event, std::move(text));
  };
  const auto start_failed = [&](const AppError& error) {
    show_main();
    emit("hotkey:start-failed", foundation::friendly_message(error));
  };

  // With no may_record callback set, the press goes ahead as if it were allowed.
  if (services.may_record && !services.may_record()) {
    show_main();
    return;
  }
  // A press during a recording, running or paused, brings the main window forward and changes
  // nothing: it neither stops nor resumes.
  if (const auto snapshot = control.snapshot(); snapshot && (snapshot->state == recording::RecorderState::Recording ||
                                                             snapshot->state == recording::RecorderState::Paused)) {
    show_main();
    return;
  }
  const auto default_mic_key = services.default_mic_key ? services.default_mic_key() : std::nullopt;
  auto sources = services.enumerate();
  if (!sources) {
    TAVIK_LOG_WARN(log_target::RECORDING, "record hotkey: audio enumeration failed: {}",
                   foundation::display_app_error(sources.error()));
    start_failed(sources.error());
    return;
  }
  const auto mic = choose_hotkey_mic(*sources, default_mic_key);
  // An enumeration that succeeds without a usable microphone has its own event with no text, so it
  // can be told apart from hotkey:start-failed, which carries a message.
  if (!mic) {
    TAVIK_LOG_WARN(log_target::RECORDING, "record hotkey: no microphone to start from");
    show_main();
    emit("hotkey:no-mic", std::nullopt);
    return;
  }

  StartRequest request;
  // The stored key is matched against node names, while the request takes the id from the list
  // enumerated for this very press.
  request.mic_source_id = mic->id;
  request.title = default_recording_title(control.services().hour12());
  request.single_local_speaker = true;
  auto started = control.start(request);
  if (!started) {
    show_main();
    TAVIK_LOG_WARN(log_target::RECORDING, "record hotkey: start failed: {}",
                   foundation::display_app_error(started.error()));
    emit("hotkey:start-failed", foundation::friendly_message(started.error()));
    return;
  }
  // The started event goes out before the recording window is revealed. The main window is not
  // shown on this path; the failure paths do show it.
  emit("hotkey:started", std::nullopt);
  if (services.reveal_recording_window) services.reveal_recording_window();
}

}  // namespace tavik::recording_control

#pragma once
// The record hotkey's action: one press starts a meeting recording from
// this machine's chosen microphone, or brings up the main window when a
// recording cannot start from here (first-run steps not done, vault
// locked, a recording already running). The page hears of the outcome
// through "hotkey:started", "hotkey:no-mic" and "hotkey:start-failed"
// (payload: the error's friendly text).
//
// The hotkey records only from a capture source: a stored default
// microphone that names the monitor of an output is passed over for the
// system's default microphone, then the first one, so the press still
// records and the computer's own sound is not taken for the user's voice.
//
// Thread contract: record_hotkey_pressed blocks on the device listing and
// the recording's start: run it on a blocking task, never the UI thread.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/foundation/app_error.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

struct HotkeyServices {
  // Terms and consent accepted, onboarding complete and the vault open.
  std::function<bool()> may_record;
  // This machine's stored default microphone (a source's node name).
  std::function<std::optional<std::string>()> default_mic_key;
  // The capture sources and the system's default microphone.
  std::function<std::expected<HotkeySources, foundation::AppError>()> enumerate;
  // Hides the mini window and brings the main window forward.
  std::function<void()> show_main_window;
  // After a start: the main window forward, or the mini window when the
  // main window does not take the focus.
  std::function<void()> reveal_recording_window;
  // "hotkey:start-failed" with the text to show; "hotkey:no-mic" and
  // "hotkey:started" without one.
  NamedEventSink emit;
};

// The microphone a hotkey press records from: the stored default when it
// is listed as a microphone, else the system's default microphone, else
// the first microphone; none when no microphone is listed.
std::optional<audio_engine::CaptureSource> choose_hotkey_mic(
    const HotkeySources& sources, const std::optional<std::string>& default_mic_key);

// One press. Succeeds in every case the user sees (an event or a window);
// the control's start errors are reported as "hotkey:start-failed".
void record_hotkey_pressed(RecordingControl& control, const HotkeyServices& services);

}  // namespace tavik::recording_control

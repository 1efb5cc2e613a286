#pragma once
// The recording's tick: once a second it lets the recorder rotate to the
// next chunk, shows the recorder's audio notices on the page as
// "audio-warning" events (a Bluetooth codec downshift pins the headset to
// CVSD instead), and keeps the page's recording clock honest against the
// audio really captured.
//
// Log lines use the target commands::recording.
//
// Thread contract: the tick runs on its own thread; recording_clock_check
// takes the handle's mutex itself. Nothing here emits with a lock held.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/recorder/audio_notice.h"
#include "tavik/recording/recording_snapshot.h"
#include "tavik/recording_control/active_recording.h"
#include "tavik/recording_control/recording_control.h"

namespace tavik::recording_control {

// The page may run this far from the audio before its clock is corrected.
inline constexpr std::uint64_t CLOCK_TOLERANCE_MS = 2000;

// The "audio-warning" payload of a notice: {"kind": …} and the notice's
// fields; none for a codec downshift, which the page never sees.
std::optional<std::string> audio_warning_payload(const recorder::AudioNotice& notice);

// Sends the notices of one tick in the order the recorder produced them.
// A codec downshift calls `pin_cvsd` with the headset's stem instead.
void handle_audio_notices(const std::vector<recorder::AudioNotice>& notices, const EventSink& emit,
                          const std::function<void(std::string_view mac_stem)>& pin_cvsd);

// "holds": the page ran ahead of the audio (capture stalled); "runs": the
// audio runs again or the page fell behind.
enum class ClockVerdict : std::uint8_t { Holds, Runs };
struct ClockCorrection {
  ClockVerdict verdict = ClockVerdict::Runs;
  std::uint64_t shown_ms = 0;  // what the page showed
  ClockAnchor anchor;          // the new anchor
};
// The clock rule for a recording that records: none when the page's clock
// is within the tolerance of the `real_ms` of audio recorded at `now`.
std::optional<ClockCorrection> clock_correction(const ClockAnchor& anchor, std::int64_t now_unix_ms,
                                                std::uint64_t real_ms);

// A fresh snapshot when the page's clock must be corrected (the anchor is
// moved), else none; none also while paused or with no recording.
std::optional<recording::RecordingSnapshot> recording_clock_check(ActiveRecordingHandle& handle);

}  // namespace tavik::recording_control

#pragma once
// The first live stages of each capture track. The microphone's stage
// stamps the microphone's health counters for every frame, sends its peak
// to the level meter at most every 80 ms, and runs the microphone's
// auto-gain: it turns the device's input volume down by 20 % while the
// microphone clips and back up by 12 % after 30 clean seconds, never above
// the volume it found (capped to 0.8 at the start so the first words do
// not clip) and never below 0.2. Every own write is recorded so that the
// device supervisor does not take it for the user's; the user's volume is
// put back when the operating system's voice processing takes over, when
// the recording moves to another microphone and when the tap ends. While
// the microphone is muted on purpose no gain decision is made and the
// frames count as healthy, so a mute never counts as silence or dead air.
//
// The system track's stage stamps its counters and hands each frame on
// (a copy to the echo canceller when there is one); in the mode without
// live recognition the system frames are only stamped.
//
// Thread contract: the stages are tasks of the live pipeline's runtime.
// Volume reads and writes block the stage for their short duration.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tavik/audio_engine/clip_gain.h"
#include "tavik/audio_engine/frame_tap.h"
#include "tavik/live_pipeline/capture_health.h"
#include "tavik/live_pipeline/live_track_shared.h"
#include "tavik/live_pipeline/live_ui_event.h"
#include "tavik/recorder/recording_shared.h"

namespace tavik::live_pipeline {

class LiveRuntime;

// A captured frame as the taps deliver it.
using TapFrame = audio_engine::CaptureFrame;
using TapFrameSender = ChannelSender<TapFrame>;
using TapFrameReceiver = ChannelReceiver<TapFrame>;

// One capture track's tap as the recorder hands it over. The tap itself
// cannot tell that capture has stopped; `closed` is set once it has, and
// the stage ends after taking what is left.
struct TapInput {
  explicit TapInput(audio_engine::FrameTapReceiver tap_receiver,
                    std::shared_ptr<std::atomic<bool>> closed_flag = std::make_shared<std::atomic<bool>>(false))
      : receiver(std::move(tap_receiver)), closed(std::move(closed_flag)) {}
  audio_engine::FrameTapReceiver receiver;
  std::shared_ptr<std::atomic<bool>> closed;
};

// How often a stage looks at its tap.
inline constexpr std::chrono::milliseconds TAP_POLL_INTERVAL{10};
// Level meter events at most this often.
inline constexpr std::chrono::milliseconds MIC_LEVEL_INTERVAL{80};
// The start volume is capped to this.
inline constexpr float MIC_START_VOLUME_CAP = 0.8F;
// Own writes stay on record this long.
inline constexpr std::uint64_t OWN_WRITE_KEEP_MS = 2000;

// The microphone's input volume (0 … 1) by source id.
class MicVolumeControl {
 public:
  virtual ~MicVolumeControl() = default;
  virtual std::optional<float> read(std::uint32_t source_id) = 0;
  virtual bool set(std::uint32_t source_id, float volume) = 0;
};

// The audio server's source volumes. With a record file, every first
// change of a microphone is recorded there before it is made, so a level
// left changed by a crash is put back at the next start; what is still
// changed is put back when the control is dropped.
std::shared_ptr<MicVolumeControl> pulse_mic_volume_control(std::optional<std::filesystem::path> crash_record);

// The microphone's auto-gain state, from its first frame (or a switch).
struct MicGainController {
  audio_engine::ClipGainState step;
  std::optional<float> saved_volume;  // to put back; none when unreadable
  bool changed = false;               // the stage changed the device
};

// Reads the device volume and caps it at 0.8 (the cap is an own write,
// recorded by the caller when `capped`).
MicGainController new_mic_gain_controller(MicVolumeControl& volume, std::uint32_t source_id, bool& capped);

// Records an own write at the recording's current ms and drops those more
// than 2000 ms older than it.
void note_own_volume_write(recorder::OwnVolumeWrites& writes, std::uint64_t now_ms, std::uint32_t source_id,
                           float volume);

// The registry's source id for the node name, else the fallback.
std::uint32_t resolve_source_id(recorder::DeviceRegistry& registry, const std::string& node_name,
                                std::uint32_t fallback);

struct MicStageInputs {
  explicit MicStageInputs(TapInput mic_tap) : tap(std::move(mic_tap)) {}
  std::chrono::steady_clock::time_point started_at;
  std::string node_name;
  std::uint32_t source_id = 0;
  TapInput tap;
  std::optional<recorder::MicChangeReceiver> mic_change;
  std::optional<TapFrameSender> next;  // none without live recognition
  LiveUiSender ui;
  std::shared_ptr<HealthCounters> activity;
  std::shared_ptr<recorder::DeviceRegistry> registry;
  std::shared_ptr<std::atomic<bool>> voice_processed;
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<recorder::OwnVolumeWrites> own_writes;
  std::shared_ptr<MicVolumeControl> volume;
  LiveClockFn clock;
};

struct SystemTapInputs {
  explicit SystemTapInputs(TapInput system_tap) : tap(std::move(system_tap)) {}
  std::chrono::steady_clock::time_point started_at;
  TapInput tap;
  std::shared_ptr<HealthCounters> activity;
  // Set by each frame with a peak above QUIET_PEAK.
  std::shared_ptr<std::atomic<bool>> sound_seen;
  std::optional<TapFrameSender> far_end;  // a copy for the echo canceller
  std::optional<TapFrameSender> feed;     // none: stamp and drop
  LiveClockFn clock;
};

void spawn_mic_auto_gain(const std::shared_ptr<LiveRuntime>& runtime, MicStageInputs inputs);
// With a feed: the system tap task; without: the drain of the mode
// without live recognition.
void spawn_system_tap(const std::shared_ptr<LiveRuntime>& runtime, SystemTapInputs inputs);

}  // namespace tavik::live_pipeline

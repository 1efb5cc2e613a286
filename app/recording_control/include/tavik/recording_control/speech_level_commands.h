#pragma once
// Per-microphone speech levels at the command boundary: the gate rule that
// turns a device's stored levels into the live pipeline's two thresholds,
// the calibration that listens to a microphone while the user talks, the
// listing of the level in force per device, and the level set by hand.
// The store is the profile's "speech_levels.json"; every change goes
// through the store's one lock, shared with the finalize's meeting samples.
//
// Thread contract: any thread. calibrate_speech_level blocks for the
// capture (8 s): run it on a blocking task.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/wav_frame_writer.h"
#include "tavik/foundation/app_error.h"
#include "tavik/live_pipeline/speech_levels.h"
#include "tavik/recorder/recorder_config.h"

namespace tavik::recording_control {

// The gates of one microphone: `env_min` seeds the live speech envelope's
// minimum (linear, full scale 1.0; consumers use 0.02 when absent),
// `floor` is the dead-air floor on the 16-bit scale (at least 9; absent
// disables the watchdog).
using MicGates = recorder::LevelHints;

// The gate rule over the device's stored levels for samples with the given
// voice processing.
MicGates mic_gates_for_device(const live_pipeline::SpeechLevels& levels, std::string_view device, bool voice_processed);

// The recorder's callable form: every call reads the profile's store
// afresh (empty when it is missing) and applies the rule.
std::function<MicGates(const std::string& device, bool voice_processed)> mic_gates_reader(
    std::filesystem::path profile_dir);

struct CalibrationServices {
  std::function<audio_engine::AudioResult<std::vector<audio_engine::CaptureSource>>()> list_sources;
  // Records the source, resampled to 16 kHz mono, into the buffer for the
  // duration.
  std::function<audio_engine::AudioResult<void>(const audio_engine::CaptureSource&, std::chrono::nanoseconds,
                                                std::shared_ptr<audio_engine::SharedSampleBuffer>)>
      capture;
  std::chrono::milliseconds capture_length{8000};
};
// The PulseAudio source listing and preview capture.
CalibrationServices live_calibration_services();

// calibrate_speech_level: listens to the source and stores the measured
// speech level as a calibration sample under `device`. Errors: Recording
// "list sources: {}", "mic source {id} not found", "calibration capture:
// {}"; Config "Calibration didn't hear enough speech — keep talking while
// it listens.", "save speech levels: {}". The store is unchanged on error.
std::expected<void, foundation::AppError> calibrate_speech_level(const std::filesystem::path& profile_dir,
                                                                 std::uint32_t source_id, const std::string& device,
                                                                 const CalibrationServices& services);

// speech_levels_list: the rows as a JSON array text.
std::string speech_levels_list(const std::filesystem::path& profile_dir);

// speech_level_set_override: sets the device's level (clamped to -60 … 0
// dBFS) or clears it (none). Error: Config "save speech levels: {}".
std::expected<void, foundation::AppError> speech_level_set_override(const std::filesystem::path& profile_dir,
                                                                    const std::string& device,
                                                                    std::optional<double> dbfs);

}  // namespace tavik::recording_control

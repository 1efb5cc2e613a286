#pragma once
// What recording control hands to start_recorder for one recording.
//
// Thread contract: a plain value, moved into the recorder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik/audio_engine/audio_error.h"
#include "tavik/audio_engine/capture_source.h"
#include "tavik/audio_engine/topology_hub.h"
#include "tavik/recorder/capture_engine.h"
#include "tavik/recorder/recorder_hooks.h"
#include "tavik/recorder_services/telemetry_record.h"
#include "tavik/system_sleep/sleep_inhibit.h"

namespace tavik::recorder {

// The user's echo-cancellation choice at start.
enum class AecOverride : std::uint8_t { Auto = 0, Always = 1, Never = 2 };

// The live engines of the recording: the primary one, then the fallbacks
// in their order of use.
struct LiveEngines {
  recorder_services::EngineLabel primary;
  std::vector<recorder_services::EngineLabel> fallbacks;
};

// A microphone's speech-level hints: the echo canceller's minimum envelope
// (linear amplitude) and the dead-air floor (sample amplitude).
struct LevelHints {
  std::optional<float> env_min;
  std::optional<std::int16_t> floor;
};

// The waits of a recording. Every wait has a limit, so a hung audio server
// or thread never hangs the window or the application's exit; tests
// shorten them.
struct RecorderLimits {
  std::chrono::milliseconds engine_ready{10'000};
  // Answers of the capture engine to OpenChunk and CloseChunk.
  std::chrono::milliseconds chunk_answer{10'000};
  std::chrono::milliseconds engine_join{10'000};
  std::chrono::seconds chunk_length{300};
  std::chrono::seconds rotation_retry{60};
  // A manifest write that failed while its chunk is already being
  // recorded is tried again this often.
  std::chrono::seconds manifest_retry{5};
};

struct RecorderConfig {
  recorder_services::HostInfo host;
  // The session folder to create; it must not exist yet.
  std::filesystem::path session_dir;
  std::string mic_node_name;  // written to the manifest
  std::string mic_key;        // the active microphone's node name at start (may be empty)
  std::string mic_description;
  std::string system_node_name;
  std::string system_description;
  std::string session_id;
  // The meeting's title, written into the first manifest with the folder:
  // a start killed at any later step keeps it.
  std::optional<std::string> title;
  std::vector<std::string> vocabulary;
  // A virtual capture sink ("tavik-capture") the recording holds the lock
  // of; set only when no system source was chosen.
  std::optional<std::string> virtual_sink;
  std::optional<LiveEngines> live_engines;
  audio_engine::TopologyHub* topology_hub = nullptr;  // not owned; none: no subscription
  std::function<LevelHints(const std::string& mic_description, bool voice_processed)> level_hints;
  std::uint32_t mic_source_id = 0;
  std::uint32_t system_source_id = 0;
  std::uint32_t sample_rate = 16000;
  bool metrics_enabled = false;
  bool live_aec_file = false;
  AecOverride aec_override = AecOverride::Auto;

  RecorderHooks hooks;
  RecorderLimits limits;
  // Where capture comes from (the audio server by default).
  CaptureBackend capture = CaptureBackend::pulse();
  // The class of the default output, for the automatic echo-cancellation
  // choice; the audio server's by default.
  std::function<audio_engine::AudioResult<audio_engine::OutputClass>()> probe_output_class;
  // The sleep inhibition of the recording; logind's by default.
  std::function<system_sleep::SleepInhibitGuard(std::string_view reason)> inhibit_sleep;
};

// The developer name of an override: "Auto", "Always", "Never".
std::string_view aec_override_name(AecOverride value);

}  // namespace tavik::recorder

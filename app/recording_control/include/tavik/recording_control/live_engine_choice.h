#pragma once
// Which local speech engine transcribes a recording live, and which one
// takes over when it fails: Whisper, streaming Nemotron, or none (the
// meeting is recorded without live transcription, "record-only"). The
// choice follows the installed speech models in their order of preference
// and this machine's Whisper tuning, and carries the meeting's recognition
// hints into Whisper as its initial prompt.
//
// Pure apart from its log lines; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik/foundation/machine_settings.h"

namespace tavik::recording_control {

enum class SpeechEngineKind : std::uint8_t { Whisper, Nemotron };

// One installed speech model, in preference order.
struct ModelCandidate {
  std::string id;
  std::string display_name;
  SpeechEngineKind kind = SpeechEngineKind::Whisper;
  std::filesystem::path path;  // the model file (Whisper) or folder (Nemotron)
};

struct WhisperLiveSettings {
  std::filesystem::path model_path;
  std::string model_label;  // "whisper (CPU)": the device it runs on in brackets
  std::optional<std::string> language;
  std::uint32_t window_cap_ms = 30'000;
  std::uint32_t threads = 1;
  std::vector<std::int64_t> hop_ladder_ms;
  std::optional<std::string> initial_prompt;
  bool operator==(const WhisperLiveSettings&) const = default;
};

struct NemotronLiveSettings {
  std::filesystem::path model_dir;
  std::string model_label;
  bool operator==(const NemotronLiveSettings&) const = default;
};

// A live engine the live pipeline can start.
using LiveEngineFactory = std::variant<WhisperLiveSettings, NemotronLiveSettings>;

// "whisper-local" or "nemotron".
std::string_view live_engine_name(const LiveEngineFactory& factory);
// The label shown to the user.
const std::string& live_engine_model(const LiveEngineFactory& factory);

struct LiveEngineChoice {
  LiveEngineFactory primary;
  std::vector<LiveEngineFactory> fallbacks;  // empty or one
  bool operator==(const LiveEngineChoice&) const = default;
};

// The choice; none means record-only. `logical_processors` is what the
// system reports (0: it reports none).
std::optional<LiveEngineChoice> choose_live_engine(const foundation::MachineSettings& settings,
                                                   const std::vector<ModelCandidate>& candidates,
                                                   const std::vector<std::string>& recognition_hints,
                                                   unsigned logical_processors);
// The same for the processors this process may use (its affinity mask).
std::optional<LiveEngineChoice> choose_live_engine(const foundation::MachineSettings& settings,
                                                   const std::vector<ModelCandidate>& candidates,
                                                   const std::vector<std::string>& recognition_hints);

// The primary engine's model label, or "off" for record-only.
std::string live_mode_label_for(const std::optional<LiveEngineChoice>& choice);

// Decoding threads of the Whisper live engine.
std::uint32_t whisper_live_threads(std::uint32_t configured, unsigned logical_processors);

// The installed speech models this machine can transcribe live with: the
// Whisper model files ("ggml-<name>.bin") in the Whisper model folder, the
// active model first when it is one of them, then by name.
std::vector<ModelCandidate> installed_model_candidates(const foundation::MachineSettings& settings,
                                                       const std::filesystem::path& models_dir);

}  // namespace tavik::recording_control

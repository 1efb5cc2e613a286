#pragma once
// Where the voiceprint models are and whether they are in place: the
// speaker-embedding model and the segmentation model, regular files in the
// voiceprint model folder. Looks at the files' metadata only; loads
// nothing. Nothing is cached: every call reads the environment and the
// file system afresh, so a model put in place while the program runs is
// found at the next call.
//
// Any thread; blocks on the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/json.h"
#include "tavik/voiceprints/voiceprint_error.h"

namespace tavik::voiceprints {

inline constexpr std::string_view EMBEDDING_MODEL_FILE = "model.onnx";
inline constexpr std::string_view SEGMENTATION_MODEL_FILE = "segmentation-3.0.onnx";

// In declaration order.
enum class VoiceModelState : std::uint8_t { Ready, Missing, Unreadable };

struct VoiceModelCheck {
  VoiceModelState state = VoiceModelState::Missing;
  // The embedding model when ready, else the first file found missing or
  // unreadable.
  std::filesystem::path path;
  std::optional<std::string> error;  // the system's text, for Unreadable only
  bool operator==(const VoiceModelCheck&) const = default;
};

// "ready", "missing", "unreadable".
const json::UnitEnum<VoiceModelState>& json_enum(json::Tag<VoiceModelState>);

// The voiceprint model folder: TAVIK_VOICEPRINT_DIR exactly as set (valid
// UTF-8, not trimmed, not checked), else the folder of the running program
// joined with "models/voiceprints" (a relative "models/voiceprints" when
// the program's path cannot be read). An empty TAVIK_VOICEPRINT_DIR counts
// as unset, so no model is ever loaded from the working directory.
std::filesystem::path voiceprint_model_dir();

// The folder joined with "model.onnx" and with "segmentation-3.0.onnx".
std::filesystem::path embedding_model_path();
std::filesystem::path segmentation_model_path();

// Checks the embedding model, then the segmentation model: one that does
// not exist or is not a regular file (after following links) is missing;
// one whose metadata cannot be read for another reason is unreadable.
VoiceModelCheck voice_model_check(const std::filesystem::path& folder);

// The same check of voiceprint_model_dir(): what the model status command
// shows.
VoiceModelCheck voiceprint_model_status();

// One model file, as the loaders and diarization check it before work:
// ModelMissing "{path} missing (run scripts/download-voiceprints.sh or
// rebuild the AppImage)" when it does not exist or is not a
// regular file; ModelUnreadable "{path}: {the system's text}" when its
// metadata cannot be read.
VoiceprintResult<void> check_model_file(const std::filesystem::path& path);

}  // namespace tavik::voiceprints

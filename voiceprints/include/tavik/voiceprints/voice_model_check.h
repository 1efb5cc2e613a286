#pragma once
// Whether the voiceprint models are in place: the speaker-embedding model
// and the segmentation model, regular files in the voiceprint model
// folder. Looks at the files' metadata only; loads nothing.
//
// Any thread; blocks on the file system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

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
// UTF-8; an empty value is the working directory), else the folder of the
// running program joined with "models/voiceprints" (a relative
// "models/voiceprints" when the program's path cannot be read).
std::filesystem::path voiceprint_model_dir();

// Checks the embedding model, then the segmentation model: one that does
// not exist or is not a regular file (after following links) is missing;
// one whose metadata cannot be read for another reason is unreadable.
VoiceModelCheck voice_model_check(const std::filesystem::path& folder);

}  // namespace tavik::voiceprints

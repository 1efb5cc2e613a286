#include "tavik/voiceprints/voice_model_check.h"

#include <array>
#include <system_error>

namespace tavik::voiceprints {

const json::UnitEnum<VoiceModelState>& json_enum(json::Tag<VoiceModelState>) {
  static const json::UnitEnum<VoiceModelState> names{{"ready", VoiceModelState::Ready},
                                                     {"missing", VoiceModelState::Missing},
                                                     {"unreadable", VoiceModelState::Unreadable}};
  return names;
}

VoiceModelCheck voice_model_check(const std::filesystem::path& folder) {
  for (const std::string_view name : std::array{EMBEDDING_MODEL_FILE, SEGMENTATION_MODEL_FILE}) {
    const std::filesystem::path path = folder / name;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // A name that leads nowhere (no such file, or a part of the folder path
    // that is not a folder) reads as not found, not as an error.
    if (status.type() == std::filesystem::file_type::not_found) return {VoiceModelState::Missing, path, std::nullopt};
    if (error) return {VoiceModelState::Unreadable, path, error.message()};
    if (status.type() != std::filesystem::file_type::regular) return {VoiceModelState::Missing, path, std::nullopt};
  }
  return {VoiceModelState::Ready, folder / EMBEDDING_MODEL_FILE, std::nullopt};
}

}  // namespace tavik::voiceprints

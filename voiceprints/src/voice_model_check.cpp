#include "tavik/voiceprints/voice_model_check.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "tavik/base/utf8.h"

namespace tavik::voiceprints {

const json::UnitEnum<VoiceModelState>& json_enum(json::Tag<VoiceModelState>) {
  static const json::UnitEnum<VoiceModelState> names{{"ready", VoiceModelState::Ready},
                                                     {"missing", VoiceModelState::Missing},
                                                     {"unreadable", VoiceModelState::Unreadable}};
  return names;
}

std::filesystem::path voiceprint_model_dir() {
  const char* chosen = std::getenv("TAVIK_VOICEPRINT_DIR");
  if (chosen != nullptr && base::is_valid_utf8(chosen)) return std::filesystem::path(chosen);
  char exe[PATH_MAX + 1] = {};
  const ssize_t length = ::readlink("/proc/self/exe", exe, PATH_MAX);
  const std::filesystem::path program =
      length > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))) : std::filesystem::path();
  return program.parent_path() / "models" / "voiceprints";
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

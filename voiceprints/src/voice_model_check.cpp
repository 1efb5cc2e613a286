/*
 * Finds the folder of the two voiceprint models and tells whether both files can be used. The
 * folder comes from the environment or from the program's own location. look_at classifies one
 * file from its metadata, without opening it. voice_model_check reports that as a state for the
 * whole folder, and check_model_file as an error for a single path.
 */
#include "tavik/voiceprints/voice_model_check.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "tavik/base/utf8.h"

namespace tavik::voiceprints {

namespace {

enum class FileState : std::uint8_t { Regular, Missing, Unreadable };

struct FileLook {
  FileState state = FileState::Missing;
  std::string error;
};

// The file's metadata, following links. A name that leads nowhere (no such
// file, or a part of the folder path that is not a folder) reads as not
// found, not as an error.
FileLook look_at(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Tested before `error`, because a name that was not found can set the error code as well.
  if (status.type() == std::filesystem::file_type::not_found) return {FileState::Missing, {}};
  if (error) return {FileState::Unreadable, error.message()};
  // A folder or device under the model's name counts as missing too.
  if (status.type() != std::filesystem::file_type::regular) return {FileState::Missing, {}};
  return {FileState::Regular, {}};
}

}  // namespace

const json::UnitEnum<VoiceModelState>& json_enum(json::Tag<VoiceModelState>) {
  static const json::UnitEnum<VoiceModelState> names{{"ready", VoiceModelState::Ready},
                                                     {"missing", VoiceModelState::Missing},
                                                     {"unreadable", VoiceModelState::Unreadable}};
  return names;
}

// A variable that is unset, empty or not valid UTF-8 is passed over. A program at /opt/app/tavik
// then gives /opt/app/models/voiceprints; if the link cannot be read, the result is the relative
// path models/voiceprints.
std::filesystem::path voiceprint_model_dir() {
  const char* chosen = std::getenv("TAVIK_VOICEPRINT_DIR");
  if (chosen != nullptr && *chosen != '\0' && base::is_valid_utf8(chosen)) return std::filesystem::path(chosen);
  char exe[PATH_MAX + 1] = {};
  const ssize_t length = ::readlink("/proc/self/exe", exe, PATH_MAX);
  const std::filesystem::path program =
      length > 0 ? std::filesystem::path(std::string(exe, static_cast<std::size_t>(length))) : std::filesystem::path();
  return program.parent_path() / "models" / "voiceprints";
}

std::filesystem::path embedding_model_path() { return voiceprint_model_dir() / EMBEDDING_MODEL_FILE; }
std::filesystem::path segmentation_model_path() { return voiceprint_model_dir() / SEGMENTATION_MODEL_FILE; }

// Stops at the first file that fails, the embedding model before the segmentation model, so the
// path names that file. When both are ready it names the embedding model.
VoiceModelCheck voice_model_check(const std::filesystem::path& folder) {
  for (const std::string_view name : std::array{EMBEDDING_MODEL_FILE, SEGMENTATION_MODEL_FILE}) {
    const std::filesystem::path path = folder / name;
    FileLook look = look_at(path);
    if (look.state == FileState::Missing) return {VoiceModelState::Missing, path, std::nullopt};
    if (look.state == FileState::Unreadable) return {VoiceModelState::Unreadable, path, std::move(look.error)};
  }
  return {VoiceModelState::Ready, folder / EMBEDDING_MODEL_FILE, std::nullopt};
}

VoiceModelCheck voiceprint_model_status() { return voice_model_check(voiceprint_model_dir()); }

VoiceprintResult<void> check_model_file(const std::filesystem::path& path) {
  const FileLook look = look_at(path);
  if (look.state == FileState::Missing) {
    return std::unexpected(VoiceprintError::model_missing(
        base::utf8_lossy(path.native()) + " missing (run scripts/download-voiceprints.sh or rebuild the AppImage)"));
  }
  if (look.state == FileState::Unreadable) {
    return std::unexpected(VoiceprintError::model_unreadable(base::utf8_lossy(path.native()) + ": " + look.error));
  }
  return {};
}

}  // namespace tavik::voiceprints

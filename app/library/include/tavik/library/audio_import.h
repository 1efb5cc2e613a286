#pragma once
// An audio file the user chose in the audio picker turned into a new
// session "tavik-import-<secs>": the audio decoded and resampled to 16 kHz
// mono 16-bit as it streams into chunks/0001/system.wav (a long file is
// never held in memory), a manifest of an imported, unfinalized session,
// and the notes when given. The reply carries the length and a verdict on
// the source's quality; poor audio is no failure.
//
// A failed import leaves nothing behind: the new folder is removed, and
// the audio pick stays so the user can retry (a retry makes one session).
// The imported session names only the track it has.
//
//   auto result = TRY(import_audio_meeting(state, picks, request));
//
// Thread contract: a blocking task, never the UI thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"

namespace tavik::commands {
class DialogPicks;
}

namespace tavik::library {

// The argument `req`: an object (unknown keys ignored) or an array of 4
// or 5 members in this order.
struct ImportAudioRequest {
  std::optional<std::string> title = {};  // kept when not blank; else the file's name
  std::string notes_md = {};              // written when not blank; null is refused
  std::vector<std::string> tag_ids = {};
  std::string audio_path;
  std::optional<std::uint32_t> expected_speakers = {};  // kept when above 0
};
const json::Record<ImportAudioRequest>& json_record(json::Tag<ImportAudioRequest>);

struct ImportAudioResult {
  std::string session_id;
  bool quality_ok = false;
  std::string quality_note;  // empty when fine
  float duration_secs = 0.0f;
};
const json::Record<ImportAudioResult>& json_record(json::Tag<ImportAudioResult>);

// The audio picker's filter: "Audio" over these extensions.
inline constexpr const char* IMPORT_AUDIO_EXTENSIONS[] = {"mp3", "m4a", "aac", "wav", "flac", "ogg", "opus"};

// Errors: VaultLocked; Config "the audio file was not chosen in the file
// picker"; Config "import audio: {decoder's text}" (for a file that decodes
// to no samples "import audio: the file contains no audio"); the folder
// creation's Io errors; Io "mkdir chunk: {}", "write wav: {}", "write
// notes.md: {}"; the manifest writer's errors.
std::expected<ImportAudioResult, foundation::AppError> import_audio_meeting(const foundation::AppState& state,
                                                                            commands::DialogPicks& picks,
                                                                            const ImportAudioRequest& request);

}  // namespace tavik::library

#pragma once
// A finished session's compressed audio (meeting.opus) saved where the
// user chose, outside the library: the Ogg-Opus bytes as they are, or
// decoded to a 16 kHz 16-bit PCM WAV file. Both stream (the recording is
// never held in memory whole) into a temporary file beside the target
// that is renamed over it, so an existing file is never left cut short.
// The copy is plain, never sealed.
//
//   TRY(export_session_audio(state, id, AudioFormat::Wav, "/home/ana/Meeting.wav"));
//
// Thread contract: a blocking task, never the UI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"

namespace tavik::library {

enum class AudioFormat : std::uint8_t { Wav, Opus };

// "wav" or "opus", exactly; else none.
std::optional<AudioFormat> audio_format_of(std::string_view text);

// The most 16-bit values a WAV file's 32-bit size fields can describe.
inline constexpr std::uint64_t MAX_WAV_SAMPLE_VALUES = 2'147'483'629;

// Whether the destination lies inside the profile's sessions folder, as
// written or once links and ".." are resolved (for the part of the path
// that exists).
bool lies_inside_sessions(const std::filesystem::path& profile, const std::filesystem::path& destination);

// Errors: VaultLocked; the playback path check's Config errors ("invalid
// session id: {}", "meeting.opus not found", ...); Config "export into the
// sessions folder refused: {destination}"; Config "create parent dir: {}",
// "decode audio: {}", "the recording is too long for a WAV file", "read
// audio: {}", "write: {}". On any failure the destination is unchanged.
std::expected<void, foundation::AppError> export_session_audio(const foundation::AppState& state,
                                                               std::string_view session_id, AudioFormat format,
                                                               const std::filesystem::path& destination);

}  // namespace tavik::library

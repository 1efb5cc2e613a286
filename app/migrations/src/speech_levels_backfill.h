#pragma once
// Fills the profile's speech level history (speech_levels.json) from the
// recordings of profiles that predate it: sessions named "tavik-<unix
// seconds>", newest first, at most 10 per microphone (the manifest's
// mic_source_description), each measured over at most its first 4 chunk
// folders with the energy gate. A session without a device, with mixed
// voice processing, or without a speech and a gate level adds nothing.
//
// The samples are recorded through the levels store's one read-change-write,
// so a level the live pipeline records meanwhile is kept.
//
// Thread contract: its own background thread; stops between folders when
// asked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

// The start a candidate folder's name gives: "tavik-" then a signed 64-bit
// decimal integer (optional sign, digits only, no overflow).
std::optional<std::int64_t> backfill_session_time(std::string_view folder_name);

// The number of samples recorded. Errors: Io when the sessions folder
// cannot be listed; Config "speech_levels save: {}"; the stop error.
std::expected<std::uint64_t, foundation::AppError> migrate_speech_levels_backfill(
    const std::filesystem::path& profile, const std::filesystem::path& sessions, std::stop_token stop = {});

}  // namespace tavik::migrations

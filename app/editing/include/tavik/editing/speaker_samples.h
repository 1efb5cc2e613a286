#pragma once
// What one speaker of a finished session said, and how they sound: the
// caption the speaker list shows and the five-second clip it plays. Both
// come from the same clip material (isolated turns only), so the words of
// the caption are the words of the clip. Read-only, plain or sealed.
//
// Thread contract: any thread; blocking file work (the page's handlers run
// them on the task pool).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/foundation/app_error.h"

namespace tavik::editing {

// The cluster's caption: its clip's words, "…" after a cut turn, at most
// 200 characters; empty when the cluster has no clear speech. Errors:
// SessionNotFound (no folder of that id), the clip reader's Io or Config.
std::expected<std::string, foundation::AppError> speaker_sample_text(const std::filesystem::path& profile_dir,
                                                                     std::string_view session_id,
                                                                     std::uint32_t cluster_id);

// The cluster's clip as a 16 kHz mono 16-bit WAV file. Errors: as the
// caption's, and Config "No clear audio for this voice." when the cluster
// has no clear speech.
std::expected<std::vector<std::uint8_t>, foundation::AppError> speaker_sample_audio_wav(
    const std::filesystem::path& profile_dir, std::string_view session_id, std::uint32_t cluster_id);

}  // namespace tavik::editing

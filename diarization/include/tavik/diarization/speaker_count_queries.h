#pragma once
// What a session says about its speaker count, for the page: the count the
// last diarization recorded, and a count to propose before a new one, from
// the meeting's attendees and the side of the recording that holds speech.
// Neither writes anything.
//
// Thread contract: any thread that may block (file reads); no locks.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tavik/diarization/diarize_error.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::diarization {

// The manifest's diarize_count. Errors: SessionNotFound (no folder, or not
// a folder), Io (manifest unreadable), Config "parse manifest: …".
DiarizeResult<std::optional<recording::DiarizeCount>> recorded_diarize_count(const std::filesystem::path& folder,
                                                                              std::string_view session_id);

// The attendees on the side the choice resolves to ("phone_room"
// recordings: the microphone; automatic: by single_local_speaker and
// whether the transcript has system speech); none for 0. A missing or
// broken transcript counts as no system speech. Errors as above.
DiarizeResult<std::optional<std::uint32_t>> proposed_speaker_count(const std::filesystem::path& folder,
                                                                   std::string_view session_id, TrackChoice track);

}  // namespace tavik::diarization

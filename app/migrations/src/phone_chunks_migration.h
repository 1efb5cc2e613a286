#pragma once
// Rewrites older session folders in one pass: an imported session
// ("tavik-import-..." without a recording kind) gets the kind
// "imported_file"; a "phone_room" session gets single_local_speaker false
// and each chunk whose microphone track is an M4A file gets a 16 kHz WAV
// beside it (chunks/0001/mic.m4a -> chunks/0001/mic.wav), decoded by the
// audio import.
//
// Nothing is lost on an interruption: the WAV is written atomically first,
// the manifest naming it next (through update_manifest, on the manifest as
// it is on disk), and only then is the M4A removed. A WAV found already
// there is taken over only when it is a regular file that reads as 16 kHz
// audio with samples; anything else there is replaced by a fresh decoding.
// A session still being recorded or finalized waits. Names that are not
// safe relative names (such as "../x.m4a") are left alone.
//
// Thread contract: its own background thread; stops between folders when
// asked.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"

namespace tavik::migrations {

// The WAV name of a chunk's M4A: its folder part then "/mic.wav", or
// "mic.wav" for a name without "/".
std::string phone_mic_wav_name(std::string_view m4a_relative);

// The number of manifests rewritten. Errors: Io when the sessions folder
// cannot be listed, "write {path}: {error}" when a WAV cannot be written,
// or the manifest write's; Config "{n} phone chunk(s) did not decode", or
// "{n} session(s) wait for their recording or finalize ({m} rewritten)";
// the stop error.
std::expected<std::uint64_t, foundation::AppError> migrate_phone_chunks_to_wav(const std::filesystem::path& sessions,
                                                                               std::stop_token stop = {});

}  // namespace tavik::migrations

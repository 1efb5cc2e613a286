#pragma once
// When a staged phone session is complete enough to import, how much of
// its audio has arrived, the refusal record of a session that cannot be
// imported, and the title shown for it. All of it reads the inbox afresh;
// none of it touches the library or logs (the callers log).
//
// Thread contract: any thread; blocking file I/O; no locks.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/sync/inbox/inbox_layout.h"
#include "tavik/sync/import/staged_inputs.h"
#include "tavik/sync/refusal.h"

namespace tavik::sync {

// A claim older than this (strictly) makes a session ready whatever
// non-audio input is still missing.
inline constexpr std::uint64_t STALE_CLAIM_SECONDS = 604800;

// The manifest's audio files not staged yet, in manifest order (none when
// the claim holds the audio). Missing without a manifest; Sealed or
// Unsupported when it does not open or is no JSON.
std::expected<std::vector<std::string>, ImportError> missing_audio_files(const StagedSessionView& view);

// Every audio file staged (or held), and every input the claim announced
// staged too unless kept (the live transcript only for a live-only claim);
// a claim older than seven days waives the inputs, never the audio. A
// manifest that does not open is ready: the import refuses it.
bool is_ready_to_import(const StagedSessionView& view);

// (received, total) audio files; none when the manifest is not there, does
// not open or names no audio.
std::optional<std::pair<std::uint64_t, std::uint64_t>> receiving_progress(const StagedSessionView& view);

// Stores an uploaded session file; for the live transcript also keeps the
// digest of its plaintext beside it (removed when it does not open).
InboxResult store_phone_session_file(const StagedSessionView& view, std::string_view name,
                                     std::string_view named_digest, std::span<const std::uint8_t> body);

// The refusal (the digests of the staged manifest, transcript, speakers and
// notes) under the session; it also clears the claim and staged files. Io
// when it cannot be written.
std::expected<void, ImportError> write_phone_refusal(const StagedSessionView& view, RefusalReason reason);

// The title of the phone's meta record for the session, else of its staged
// manifest, cleaned; none when neither gives one.
std::optional<std::string> staged_session_title(const StagedSessionView& view);

// Control and direction characters dropped, white space trimmed, at most
// 80 characters (79 and "…" when longer); none when nothing is left.
std::optional<std::string> clean_session_title(std::string_view text);

}  // namespace tavik::sync

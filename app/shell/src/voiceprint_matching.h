#pragma once
// Voiceprint matching in the application: the enrolled voices copied from
// the open vault, the run of the matcher as a background job, the
// remembering of the session in the voices found in it, and the sweep
// over every session of the library behind rematch_all_sessions.
//
// A run saves the vault at most once, at its end, and only when a voice's
// session list changed; a failed save is logged at WARN and never fails
// the run (the names were written into the session already).
//
// Thread contract: every function blocks for the work; callers are
// finalize's worker or the task pool, never the UI thread. The matcher
// runs as a background job: on a lowered, marked worker under the
// process-wide background-work lock, or in place on a thread that is one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

using MatchResult = std::expected<std::uint32_t, foundation::AppError>;

// The matcher on the calling thread: VaultLocked when the vault holds no
// keys; 0 without enrolled voices (the session is not looked at); else
// the number of clusters named, or the matcher's error.
MatchResult match_session_with_vault(const std::filesystem::path& profile, vault::VaultState& vault,
                                     std::string_view session_id);

// match_session_with_vault as a background job.
MatchResult run_voiceprint_matching(const std::filesystem::path& profile, vault::VaultState& vault,
                                    std::string_view session_id);

struct RematchSummary {
  std::uint32_t sessions_scanned = 0;
  std::uint32_t clusters_matched = 0;
  bool operator==(const RematchSummary&) const = default;
};

// Every session folder (valid UTF-8 names only) through the runner; the
// sessions that gained names get transcript.md rendered again. Never
// fails: a session's error is a WARN and the sweep goes on.
RematchSummary rematch_all_sessions_body(const std::filesystem::path& profile, vault::VaultState& vault);

// {"sessions_scanned": n, "clusters_matched": n}
std::string rematch_summary_json(const RematchSummary& summary);

}  // namespace tavik::shell

/*
 * Holds the strings that log calls pass as their target, `inline` so that files including them
 * share one definition of each instead of getting their own copy.
 */
#pragma once
// The log targets of the finalize library.

namespace tavik::finalize::log_target {

inline constexpr const char* FINALIZE = "commands::finalize";
inline constexpr const char* PIPELINE = "commands::pipeline";
inline constexpr const char* GAP_PATCH = "commands::gap_patch";
inline constexpr const char* INTEGRITY = "commands::integrity";
inline constexpr const char* LIVE_DIARIZE = "live_diarize";
inline constexpr const char* ORCHESTRATOR = "providers_http::orchestrator";

}  // namespace tavik::finalize::log_target

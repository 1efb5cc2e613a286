#pragma once
// The log targets of the finalize library.

namespace tavik::finalize::log_target {

inline constexpr const char* FINALIZE = "commands::finalize";
inline constexpr const char* PIPELINE = "commands::pipeline";
inline constexpr const char* GAP_PATCH = "commands::gap_patch";

}  // namespace tavik::finalize::log_target

#pragma once
// The checks every cut passes before it reads anything, and what it holds
// while it works.

#include <filesystem>
#include <string_view>

#include "cut_plan.h"
#include "tavik/editing/session_cuts.h"
#include "tavik/finalize/finalize_runs.h"

namespace tavik::editing {

struct CutSession {
  std::filesystem::path sessions_root;
  std::filesystem::path folder;
  // Held for the whole cut: no finalize starts on the session meanwhile,
  // and no resume of its finalize's tail.
  finalize::FinalizeSlot slot;
  finalize::FinalizeSlot resume_slot;
};

// SessionNotFound without the folder; the escape check's errors; Config
// STILL_RECORDING_TEXT or STILL_PROCESSING_TEXT.
EditResult<CutSession> open_for_cut(const EditingHost& host, std::string_view session_id);

}  // namespace tavik::editing

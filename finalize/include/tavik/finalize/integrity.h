#pragma once
// The integrity check of a finished session: which derived files it lacks
// and can have rebuilt from what it still holds, and their rebuilding one
// at a time in a fixed order. It never deletes a file and never rebuilds
// transcript.json itself (that file is only a precondition).
//
//   auto plan = repair_session_artifacts(folder, ai);   // [Dedup, RerenderMd, BuildOpus, …]
//   rebuild_session_artifact(context, id, action);
//
// Users: the start-up pass over every session (run_integrity_at_startup),
// the check after a split or truncation (check_session_integrity), and the
// repair_session command (repair_session_body). Only the command rebuilds
// the AI-made files, and only when an AI provider is chosen and the vault
// is open.
//
// Thread contract: blocking file work (audio encoding, dedup); never the UI
// thread or an async worker.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "tavik/finalize/finalize_app.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::finalize {

enum class RepairAction : std::uint8_t { Dedup, RerenderMd, BuildOpus, Summary, Chapters };

// "Dedup", "RerenderMd", "BuildOpus", "Summary", "Chapters".
std::string_view repair_action_name(RepairAction action);

// The plan for one folder, in the order of RepairAction. Empty when the
// manifest cannot be read or the session was never finalized.
std::vector<RepairAction> repair_session_artifacts(const std::filesystem::path& session_folder, bool ai_allowed);

// Every chunk's WAV paths are relative and free of "..".
bool chunk_paths_are_relative(std::span<const recording::ChunkManifest> chunks);

FinalizeResult<void> rebuild_session_artifact(const FinalizeContext& context, std::string_view session_id,
                                              RepairAction action);

// After an edit: rebuilds the non-AI plan; the number rebuilt.
std::uint32_t check_session_integrity(const FinalizeContext& context, std::string_view session_id);

// The repair_session command's body: the full plan (AI files when the
// context says an AI provider can be used); failures are logged at WARN
// and the next action still runs; "library:changed" "updated" when at
// least one file was rebuilt. The number rebuilt.
std::uint32_t repair_session_body(const FinalizeApp& app, std::string_view session_id);

// Once per process after the vault opens: the orphan scan, then the
// non-AI plan of every session folder. Each session is rebuilt as a
// background job of its own, so a finalize waiting for the background-work
// lock runs between two sessions instead of after the whole pass.
void run_integrity_at_startup(const std::shared_ptr<const FinalizeApp>& app);

}  // namespace tavik::finalize

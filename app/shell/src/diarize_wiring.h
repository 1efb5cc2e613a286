#pragma once
// Session diarization in the application: the request built from the
// profile (the voice match tolerance) and the open vault (the enrolled
// voices; none while it is locked), the command errors of its failures,
// the finalize pipeline's diarize hook, and the diarize commands on the
// dispatcher (diarize_session, diarize_count, diarize_attendee_count).
//
// Thread contract: the hook and the command bodies block for the work and
// run on finalize's worker or the task pool, never the UI thread.

#include <memory>
#include <string_view>
#include <vector>

#include "tavik/diarization/session_diarization.h"
#include "tavik/finalize/finalize_context.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/shell/library_handlers.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

diarization::DiarizeRequest diarize_request(foundation::AppState& state, vault::VaultState* vault,
                                            std::string_view session_id);

// FinalizeServices::diarize: the finished session through the runner, with
// the live pass's record when its job kept one.
std::function<finalize::FinalizeResult<finalize::DiarizeCounts>(std::string_view,
                                                                 std::shared_ptr<finalize::LiveDiarizeJob>)>
finalize_diarize_hook(std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault);

// FinalizeServices::match_voiceprints: the matching runner on the open
// vault (VaultLocked while it is locked).
std::function<finalize::FinalizeResult<std::uint32_t>(std::string_view)> finalize_match_hook(
    std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault);

// FinalizeServices::unlabeled_clusters: the label gate's clusters.
std::function<finalize::FinalizeResult<std::vector<std::uint32_t>>(std::string_view)> finalize_label_gate_hook(
    std::shared_ptr<foundation::AppState> state);

void register_diarize_commands(Dispatcher& dispatcher, const std::shared_ptr<LibraryCommandHost>& host);

}  // namespace tavik::shell

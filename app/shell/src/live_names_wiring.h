#pragma once
// The command of live speaker naming on the dispatcher: read_live_names,
// the live speaker slots of a session that has no diarized speakers yet.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tavik/foundation/app_state.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/shell/command_registry.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::shell {

// Registers read_live_names {"sessionId"}: answered on the dispatcher's
// thread with null or the live names object; the vault supplies the
// enrolled voices slots are named after (none: every slot by ordinal).
void register_live_names_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                                  std::shared_ptr<vault::VaultState> vault);

using LiveEventSink = std::function<void(std::string_view event, std::string payload)>;

// The recording's live naming hooks: start_live_names (the live diarize
// pass for every recording; the naming workers when the machine setting
// live_speaker_names is on, named after the open vault's voices),
// stop_live_names and cancel_live_names (both the naming and the pass).
// Events go out as "live-speakers"; a failed emit is logged only.
void add_live_names_services(recording_control::RecordingServices& services,
                             std::shared_ptr<foundation::AppState> state, std::shared_ptr<vault::VaultState> vault,
                             LiveEventSink emit);

// The finalize's wait for a session's naming workers.
void await_live_names(std::string_view session_id, std::chrono::seconds budget);

// A session being deleted: its naming workers and live diarize pass end,
// their results dropped.
void cancel_live_work(std::string_view session_id);

// Exit: the naming workers (3 s, and 1 s for stragglers), then the live
// diarize passes (3 s).
void shutdown_live_work();

}  // namespace tavik::shell

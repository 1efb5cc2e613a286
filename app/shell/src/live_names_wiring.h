#pragma once
// The command of live speaker naming on the dispatcher: read_live_names,
// the live speaker slots of a session that has no diarized speakers yet.

#include <memory>

#include "tavik/foundation/app_state.h"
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

}  // namespace tavik::shell

#pragma once
// The session library's page commands on the dispatcher: the listing and
// one session's reading, search, tags, contacts, session meta and notes.
// Every handler is registered whether or not the application holds a
// profile; without an AppState each call is rejected with a plain text.

#include <memory>

#include "tavik/foundation/app_state.h"
#include "tavik/library/library_events.h"
#include "tavik/shell/command_registry.h"

namespace tavik::vault {
class VaultState;
}

namespace tavik::shell {

struct LibraryCommandHost {
  std::shared_ptr<foundation::AppState> state;
  std::shared_ptr<vault::VaultState> vault;
  // Sends "library:changed" to every window and the back end's listeners.
  library::EventSender emit;
};

void register_library_commands(Dispatcher& dispatcher, std::shared_ptr<LibraryCommandHost> host);

}  // namespace tavik::shell

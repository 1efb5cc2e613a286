#include "live_names_wiring.h"

#include "tavik/live_names/live_slots.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

void register_live_names_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                                  std::shared_ptr<vault::VaultState> vault) {
  dispatcher.register_handler("read_live_names", [state, vault](CommandContext& ctx) -> CommandResult {
    if (!state) return std::unexpected(CommandError::text("the profile is not available"));
    return JsonText{live_names::read_live_names(state->profile_dir(), ctx.args.string("sessionId"), vault.get())};
  });
}

}  // namespace tavik::shell

#pragma once
// The calendar commands on the dispatcher: subscriptions, dismissal, the
// upcoming events and the refresh. Every one runs on the task pool (each
// cache access derives a key from the passphrase).

#include <memory>

#include "tavik/foundation/app_state.h"
#include "tavik/integrations/calendar/calendar_refresh.h"
#include "tavik/shell/command_registry.h"
#include "tavik/vault/vault_state.h"

namespace tavik::shell {

void register_calendar_commands(Dispatcher& dispatcher, std::shared_ptr<foundation::AppState> state,
                                std::shared_ptr<vault::VaultState> vault, integrations::RefreshOptions refresh = {});

}  // namespace tavik::shell

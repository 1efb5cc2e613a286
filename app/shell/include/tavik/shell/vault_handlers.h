#pragma once
// The vault's sixteen page commands on the dispatcher. The handlers are
// always registered; `commands` is asked at call time and, while it gives
// nothing (an application assembled without a profile), each call is
// rejected with a plain text.

#include <functional>

#include "tavik/shell/command_registry.h"

namespace tavik::vault {
class VaultCommands;
}

namespace tavik::shell {

void register_vault_commands(Dispatcher& dispatcher, std::function<vault::VaultCommands*()> commands);

}  // namespace tavik::shell

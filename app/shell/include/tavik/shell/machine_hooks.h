#pragma once
// The shell's options read from this machine's settings: the close
// prompt's minimize_on_close (read and stored), the tray switch, and the
// vault question (locked until the vault subsystem answers it).

#include <functional>
#include <memory>

#include "tavik/foundation/app_state.h"
#include "tavik/shell/app.h"

namespace tavik::shell {

// Fills options.close_hooks (except request_exit, which the application
// adds) and options.show_tray_icon from the profile's settings.
// `vault_is_open` answers whether the vault is open.
void use_machine_settings(AppOptions& options, std::shared_ptr<foundation::AppState> state,
                          std::function<bool()> vault_is_open);

}  // namespace tavik::shell

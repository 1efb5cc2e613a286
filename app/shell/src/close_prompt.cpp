/*
 * Decides whether a close request quits, minimizes or asks the user. on_close_requested() returns
 * false only when it has requested the exit; otherwise the window is minimized or the question is
 * put. m_pending links the two methods: asking sets it and resolve() clears it.
 */
#include "tavik/shell/close_prompt.h"

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/shell/windows.h"

namespace tavik::shell {

namespace {}

bool ClosePrompt::on_close_requested() {
  const bool pending = m_pending.load();
  const std::optional<bool> minimize = m_hooks.minimize_on_close();
  const bool vault_open = m_hooks.vault_is_open();
  // A second close while the question is open quits, as does a locked vault
  // (there is nothing to protect behind the window) or the choice to quit.
  if (!vault_open || pending || minimize == false) {
    m_hooks.request_exit();
    return false;
  }
  if (minimize == true) {
    minimize_main_window(m_windows);
    return true;
  }
  // Set before the event goes out, so that an answer arriving at once is not dropped by resolve().
  m_pending.store(true);
  if (auto shown = show_window_by_mode(m_windows); !shown)
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "close prompt: {}", shown.error());
  m_windows.emit_to(MAIN_WINDOW, "tavik://close/ask", "null");
  return true;
}

std::expected<void, foundation::AppError> ClosePrompt::resolve(std::string_view choice) {
  if (choice != "minimize" && choice != "quit" && choice != "cancel") {
    return std::unexpected(foundation::AppError::config("unknown close choice: " + std::string(choice)));
  }
  // The exchange lets one answer through per question; a repeated or late one succeeds without
  // effect.
  if (!m_pending.exchange(false)) return {};
  if (choice == "cancel") return {};
  const bool minimize = choice == "minimize";
  if (auto saved = m_hooks.save_minimize_on_close(minimize); !saved) {
    TAVIK_LOG_WARN(log_target::TAVIK_APP, "close prompt: save settings failed: {}", saved.error());
  }
  if (minimize) {
    minimize_main_window(m_windows);
  } else {
    m_hooks.request_exit();
  }
  return {};
}

}  // namespace tavik::shell

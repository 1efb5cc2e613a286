#pragma once
// Closing the main window: minimize or quit, as this machine's setting
// minimize_on_close says; until the user has chosen, the page is asked
// ("tavik://close/ask") and answers with resolve_close_prompt.
//
// Thread contract: on_close_requested runs on the UI thread; resolve runs in
// its command handler (the UI thread too). The pending flag is atomic, so
// two answers racing for one question act once.

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik/foundation/app_error.h"
#include "tavik/shell/window_host.h"

namespace tavik::shell {

// What the close prompt needs from the rest of the application. Each hook
// is filled at assembly; subsystems that have not landed leave defaults.
struct ClosePromptHooks {
  // Whether the vault is open (a locked vault quits without asking).
  std::function<bool()> vault_is_open = [] { return false; };
  // This machine's minimize_on_close: true, false or not decided.
  std::function<std::optional<bool>()> minimize_on_close = [] { return std::optional<bool>(); };
  // Stores minimize_on_close as this machine's setting.
  std::function<std::expected<void, std::string>(bool)> save_minimize_on_close = [](bool) {
    return std::expected<void, std::string>();
  };
  // Asks the application to exit with status 0.
  std::function<void()> request_exit = [] {};
};

class ClosePrompt {
 public:
  ClosePrompt(WindowHost& windows, ClosePromptHooks hooks) : m_windows(windows), m_hooks(std::move(hooks)) {}

  // The main window asks to close. True when the close is prevented (the
  // window minimizes or the page is asked); false when the application
  // quits (exit has been requested and the window may close).
  bool on_close_requested();

  // The page's answer: "minimize", "quit" or "cancel".
  std::expected<void, foundation::AppError> resolve(std::string_view choice);

  bool pending() const { return m_pending.load(); }

 private:
  WindowHost& m_windows;
  ClosePromptHooks m_hooks;
  std::atomic<bool> m_pending{false};
};

}  // namespace tavik::shell

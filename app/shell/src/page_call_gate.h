#pragma once
// Page calls that arrive while the set-up still runs: they reach the
// dispatcher only once the set-up has run, in the order they came, so that
// a page that asks early (whether the vault is open, the meetings) is told
// what the set-up made true, not the state before it.
//
// The answer to the window's close question passes at once: the window
// asks it during the set-up (a close once the vault is open), and the page
// answers "cancel" as it starts listening, to clear a question asked
// before; held, that "cancel" would land after the user's close and void
// the "Quit" or "Minimize" they then chose.
//
// Thread contract: UI thread only (page calls arrive there, and the set-up
// hands its end to the UI thread).

#include <functional>
#include <string_view>
#include <vector>

#include "tavik/shell/command_registry.h"

namespace tavik::shell {

// Whether a call waits for the set-up (every one but the close question's
// answer).
bool waits_for_set_up(std::string_view name);

class PageCallGate {
 public:
  // `pass` takes a call once the gate is open (the dispatcher's handle).
  explicit PageCallGate(std::function<void(Call)> pass) : m_pass(std::move(pass)) {}

  // Passes the call at once when the gate is open or the call does not
  // wait for the set-up; holds it otherwise.
  void take(Call call);
  // Passes the held calls in their order, then every later call at once.
  // Opening an open gate does nothing.
  void open();

  bool is_open() const { return m_open; }
  std::size_t held() const { return m_held.size(); }

 private:
  std::function<void(Call)> m_pass;
  std::vector<Call> m_held;
  bool m_open = false;
};

}  // namespace tavik::shell

#pragma once
// Page calls that arrive while the set-up still runs: they reach the
// dispatcher only once the set-up has run, in the order they came, so that
// a page that asks early (whether the vault is open, the meetings) is told
// what the set-up made true, not the state before it.
//
// Thread contract: UI thread only (page calls arrive there, and the set-up
// hands its end to the UI thread).

#include <functional>
#include <vector>

#include "tavik/shell/command_registry.h"

namespace tavik::shell {

class PageCallGate {
 public:
  // `pass` takes a call once the gate is open (the dispatcher's handle).
  explicit PageCallGate(std::function<void(Call)> pass) : m_pass(std::move(pass)) {}

  // Passes the call at once when the gate is open; holds it otherwise.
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

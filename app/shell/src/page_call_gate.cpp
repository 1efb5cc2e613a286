#include "page_call_gate.h"

#include <utility>

namespace tavik::shell {

bool waits_for_set_up(std::string_view name) { return name != "resolve_close_prompt"; }

void PageCallGate::take(Call call) {
  if (m_open || !waits_for_set_up(call.name)) {
    m_pass(std::move(call));
    return;
  }
  m_held.push_back(std::move(call));
}

void PageCallGate::open() {
  if (m_open) return;
  m_open = true;
  // Calls the page sends meanwhile arrive through the UI loop after this
  // returns, so they keep their place behind the held ones.
  std::vector<Call> held = std::exchange(m_held, {});
  for (Call& call : held) m_pass(std::move(call));
}

}  // namespace tavik::shell

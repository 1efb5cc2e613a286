#pragma once
// A page stand-in for the finalize tests: keeps every event emitted, in
// order, for the test to look at.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/finalize/ui_events.h"

namespace tavik::finalize::test {

class RecordedEvents final : public UiEvents {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  // Whether "library:changed" was emitted with this payload.
  bool heard_library_change(std::string_view payload) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [name, text] : m_events) {
      if (name == "library:changed" && text == payload) return true;
    }
    return false;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace tavik::finalize::test

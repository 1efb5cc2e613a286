#pragma once
// A page stand-in for the finalize tests: keeps every event emitted, in
// order, for the test to look at.

#include <mutex>
#include <string>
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

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, std::string>> m_events;
};

}  // namespace tavik::finalize::test

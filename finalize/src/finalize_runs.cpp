#include "tavik/finalize/finalize_runs.h"

#include <mutex>
#include <set>

namespace tavik::finalize {

// One process-wide set of session ids behind a lock of its own.
class SessionSlotSet {
 public:
  std::optional<FinalizeSlot> claim(std::string_view session_id) {
    std::lock_guard lock(m_mutex);
    if (!m_ids.emplace(session_id).second) return std::nullopt;
    return FinalizeSlot(*this, std::string(session_id));
  }
  void free(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    m_ids.erase(session_id);
  }
  bool contains(std::string_view session_id) {
    std::lock_guard lock(m_mutex);
    return m_ids.contains(session_id);
  }
  bool empty() {
    std::lock_guard lock(m_mutex);
    return m_ids.empty();
  }

 private:
  std::mutex m_mutex;
  std::set<std::string, std::less<>> m_ids;
};

namespace {

// Never destroyed: a slot may be freed while the process ends.
SessionSlotSet& running() {
  static auto* set = new SessionSlotSet();
  return *set;
}

SessionSlotSet& resuming() {
  static auto* set = new SessionSlotSet();
  return *set;
}

SessionSlotSet& recovery_queue() {
  static auto* set = new SessionSlotSet();
  return *set;
}

}  // namespace

FinalizeSlot::~FinalizeSlot() {
  if (m_session_id) m_set->free(*m_session_id);
}

std::optional<FinalizeSlot> claim_finalize_slot(std::string_view session_id) { return running().claim(session_id); }

bool is_finalize_running(std::string_view session_id) { return running().contains(session_id); }

bool any_finalize_running() { return !running().empty(); }

std::optional<FinalizeSlot> claim_resume_slot(std::string_view session_id) { return resuming().claim(session_id); }

bool is_resume_running(std::string_view session_id) { return resuming().contains(session_id); }

std::optional<FinalizeSlot> claim_recovery_queue_slot(std::string_view session_id) {
  return recovery_queue().claim(session_id);
}

bool is_recovery_queued(std::string_view session_id) { return recovery_queue().contains(session_id); }

}  // namespace tavik::finalize

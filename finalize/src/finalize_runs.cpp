#include "tavik/finalize/finalize_runs.h"

#include <mutex>
#include <set>

namespace tavik::finalize {
namespace {

std::mutex g_runs_mutex;
std::set<std::string, std::less<>>& running() {
  static auto* set = new std::set<std::string, std::less<>>();
  return *set;
}

}  // namespace

FinalizeSlot::~FinalizeSlot() {
  if (!m_session_id) return;
  std::lock_guard lock(g_runs_mutex);
  running().erase(*m_session_id);
}

std::optional<FinalizeSlot> claim_finalize_slot(std::string_view session_id) {
  std::lock_guard lock(g_runs_mutex);
  if (!running().emplace(session_id).second) return std::nullopt;
  return FinalizeSlot(std::string(session_id));
}

bool is_finalize_running(std::string_view session_id) {
  std::lock_guard lock(g_runs_mutex);
  return running().contains(session_id);
}

bool any_finalize_running() {
  std::lock_guard lock(g_runs_mutex);
  return !running().empty();
}

}  // namespace tavik::finalize

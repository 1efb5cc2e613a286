/*
 * Filters out entries that belong to this process or its descendants, keeping the rest in order.
 * Each pid is followed up the parent map until it reaches self or the chain can't be confirmed; an
 * unconfirmed chain keeps the entry.
 */
#include "tavik/audio_engine/mic_processes.h"

namespace tavik::audio_engine {
namespace {

bool descends_from_self(std::uint32_t pid, std::uint32_t self, const std::map<std::uint32_t, std::uint32_t>& parents,
                        const std::function<std::optional<std::uint64_t>(std::uint32_t)>& creation_time) {
  std::uint32_t n = pid;
  for (int steps = 0;;) {
    // Bounds the walk, so a cycle in the parent map still ends.
    if (steps == MAX_PARENT_STEPS) return false;
    if (n == self) return true;
    if (parents.empty()) return false;
    const auto it = parents.find(n);
    if (it == parents.end()) return false;
    const std::uint32_t p = it->second;
    const auto n_created = creation_time(n);
    if (!n_created || p == 0 || p == n) return false;
    if (!parents.contains(p)) return false;
    const auto p_created = creation_time(p);
    if (!p_created) return false;
    ++steps;
    // A parent created after its child means the pid was reused: a child from time 100 can't
    // descend from a process created at 200. Equal times pass.
    if (*n_created < *p_created) return false;
    n = p;
  }
}

}  // namespace

std::vector<MicSessionProcess> drop_own_descendants(
    std::vector<MicSessionProcess> entries, std::uint32_t self, const std::map<std::uint32_t, std::uint32_t>& parents,
    const std::function<std::optional<std::uint64_t>(std::uint32_t)>& creation_time) {
  std::vector<MicSessionProcess> kept;
  for (auto& entry : entries) {
    if (!descends_from_self(entry.pid, self, parents, creation_time)) kept.push_back(std::move(entry));
  }
  return kept;
}

}  // namespace tavik::audio_engine

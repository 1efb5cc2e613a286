/*
 * Filters offset probes: one is accepted for a high ratio, or for a fair ratio close to the
 * previous probe. The median of the last accepted ones is proposed once it lies far enough from
 * the current offset.
 */
#include <algorithm>
#include <cstdlib>

#include "tavik/live_pipeline/live_echo.h"

namespace tavik::live_pipeline {
namespace {

constexpr float PROBE_SURE = 10.0F;
constexpr float PROBE_CONSISTENT = 5.0F;
constexpr std::int64_t PROBE_AGREE = 321;
constexpr std::int64_t PROBE_APPLY_DIFFERENCE = 160;
constexpr std::size_t PROBES_KEPT = 3;

}  // namespace

ProbeHistory::Verdict ProbeHistory::add(std::int64_t offset, float ratio, std::int64_t current) {
  const bool consistent = ratio >= PROBE_CONSISTENT && m_previous && std::llabs(offset - *m_previous) < PROBE_AGREE;
  m_previous = offset;
  Verdict verdict;
  if (ratio < PROBE_SURE && !consistent) return verdict;
  verdict.accepted = true;
  m_accepted.push_back(offset);
  if (m_accepted.size() > PROBES_KEPT) m_accepted.erase(m_accepted.begin());
  if (m_accepted.size() < 2) return verdict;
  std::vector<std::int64_t> sorted = m_accepted;
  std::sort(sorted.begin(), sorted.end());
  // With two entries this is the larger: 100 and 400 give 400, while 100, 120 and 400 give 120.
  const std::int64_t agreed = sorted[sorted.size() / 2];
  if (std::llabs(agreed - current) > PROBE_APPLY_DIFFERENCE) verdict.apply = agreed;
  return verdict;
}

}  // namespace tavik::live_pipeline

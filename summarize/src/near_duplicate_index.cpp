#include "near_duplicate_index.h"

#include <algorithm>
#include <bit>

namespace tavik::summarize::detail {
namespace {

// How many of an item's rarest tokens one of its near-duplicates that is
// not inside it must touch: all but ⌈3x/5⌉ − 1 of them.
std::size_t telling_tokens(std::size_t count) { return count - (3 * count + 4) / 5 + 1; }

}  // namespace

std::uint64_t NearDuplicateIndex::signature_of(const Ids& ids) {
  std::uint64_t signature = 0;
  for (const std::uint32_t id : ids) signature |= std::uint64_t{1} << ((id * 0x9E3779B97F4A7C15ull) >> 58);
  return signature;
}

bool NearDuplicateIndex::may_match(std::size_t a_size, std::uint64_t a, std::size_t b_size, std::uint64_t b) {
  // At least this many tokens of each set are missing from the other.
  const auto a_only = static_cast<std::size_t>(std::popcount(a & ~b));
  const auto b_only = static_cast<std::size_t>(std::popcount(b & ~a));
  if (a_only == 0 || b_only == 0) return true;  // one may hold the other
  if (a_only >= a_size || b_only >= b_size) return false;
  // Shared tokens s ≤ both sizes less what each surely lacks; the rule asks
  // s ≥ 0.6 (a + b − s), that is 8s ≥ 3 (a + b).
  const std::size_t shared_at_most = std::min(a_size - a_only, b_size - b_only);
  return 8 * shared_at_most >= 3 * (a_size + b_size);
}

void NearDuplicateIndex::append(Ids ids) {
  const auto position = static_cast<std::uint32_t>(m_ids.size());
  m_signatures.push_back(signature_of(ids));
  m_ids.push_back(std::move(ids));
  m_versions.push_back(0);
  m_seen.push_back(0);
  post(position);
}

void NearDuplicateIndex::replace(std::size_t position, Ids ids) {
  m_signatures[position] = signature_of(ids);
  m_ids[position] = std::move(ids);
  ++m_versions[position];
  post(static_cast<std::uint32_t>(position));
}

void NearDuplicateIndex::post(std::uint32_t position) {
  const Ids& ids = m_ids[position];
  if (ids.empty()) return;
  const Posting posting{position, m_versions[position]};
  const std::size_t needed = static_cast<std::size_t>(ids.back()) + 1;
  if (m_every_token.size() < needed) {
    m_every_token.resize(needed);
    m_rarest_token.resize(needed);
  }
  for (const std::uint32_t id : ids) m_every_token[id].push_back(posting);
  m_rarest_token[ids.front()].push_back(posting);
}

void NearDuplicateIndex::collect_from(const Postings& postings, std::uint32_t id) {
  if (id >= postings.size()) return;
  for (const Posting& posting : postings[id]) {
    if (posting.version != m_versions[posting.position] || m_seen[posting.position] == m_lookup) continue;
    m_seen[posting.position] = m_lookup;
    m_candidates.push_back(posting.position);
  }
}

void NearDuplicateIndex::collect_candidates(const Ids& ids) {
  m_candidates.clear();
  ++m_lookup;
  const std::size_t telling = ids.empty() ? 0 : telling_tokens(ids.size());
  for (std::size_t i = 0; i < telling; ++i) collect_from(m_every_token, ids[i]);
  for (const std::uint32_t id : ids) collect_from(m_rarest_token, id);
}

}  // namespace tavik::summarize::detail

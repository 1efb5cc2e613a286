#include "near_duplicate_index.h"

#include <algorithm>

namespace tavik::summarize::detail {

void NearDuplicateIndex::append(const TokenIds& tokens) {
  const auto position = static_cast<std::uint32_t>(m_versions.size());
  m_versions.push_back(0);
  m_sizes.push_back(static_cast<std::uint32_t>(tokens.ids.size()));
  m_counts.push_back(0);
  post(position, tokens);
}

void NearDuplicateIndex::replace(std::size_t position, const TokenIds& tokens) {
  ++m_versions[position];
  m_sizes[position] = static_cast<std::uint32_t>(tokens.ids.size());
  post(static_cast<std::uint32_t>(position), tokens);
}

void NearDuplicateIndex::post(std::uint32_t position, const TokenIds& tokens) {
  for (const std::uint32_t id : tokens.ids) {
    if (id >= m_postings.size()) m_postings.resize(id + 1);
    m_postings[id].push_back(Posting{position, m_versions[position]});
  }
}

void NearDuplicateIndex::count_shared(const TokenIds& tokens) {
  for (const std::uint32_t id : tokens.ids) {
    if (id >= m_postings.size()) continue;
    for (const Posting& posting : m_postings[id]) {
      if (posting.version != m_versions[posting.position]) continue;
      if (m_counts[posting.position]++ == 0) m_touched.push_back(posting.position);
    }
  }
  std::ranges::sort(m_touched);
}

}  // namespace tavik::summarize::detail

#pragma once
// Finds, among the items a fold has kept so far, the first (in kept order)
// that is a near-duplicate of a new item, without comparing the new item
// with every kept one: near-duplicates always share a token, so only kept
// items reached through the new item's tokens are candidates, and the count
// of tokens each shares is all the rule needs (a subset shares all of one
// side's tokens; otherwise shared / (|a| + |b| − shared) ≥ 0.6). The answer
// is the one a scan in kept order would give.
//
// One index per merged list; single-threaded like the fold.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "match_tokens.h"

namespace tavik::summarize::detail {

class NearDuplicateIndex {
 public:
  // The first kept position whose tokens make a near-duplicate of `tokens`
  // and that `accept` takes (an action item's owner and due date), or none.
  template <class Accept>
  std::optional<std::size_t> first_match(const TokenIds& tokens, Accept&& accept) {
    count_shared(tokens);
    std::optional<std::size_t> found;
    for (const std::uint32_t position : m_touched) {
      if (near_duplicate_by_count(m_counts[position], tokens.ids.size(), m_sizes[position]) && accept(position)) {
        found = position;
        break;
      }
    }
    for (const std::uint32_t position : m_touched) m_counts[position] = 0;
    m_touched.clear();
    return found;
  }

  // Adds the next kept position (the count of positions so far).
  void append(const TokenIds& tokens);
  // The kept item at `position` now has these tokens.
  void replace(std::size_t position, const TokenIds& tokens);

 private:
  struct Posting {
    std::uint32_t position;
    std::uint32_t version;  // postings of an older token set are skipped
  };

  void post(std::uint32_t position, const TokenIds& tokens);
  // Fills m_counts for the touched positions, in ascending order.
  void count_shared(const TokenIds& tokens);

  std::vector<std::vector<Posting>> m_postings;  // by token id
  std::vector<std::uint32_t> m_versions;         // by position
  std::vector<std::uint32_t> m_sizes;            // by position
  std::vector<std::uint32_t> m_counts;           // by position, zero between calls
  std::vector<std::uint32_t> m_touched;
};

}  // namespace tavik::summarize::detail

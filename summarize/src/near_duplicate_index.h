#pragma once
// Finds, among the items a merge has kept so far, the first (in kept order)
// that is a near-duplicate of a new item, without comparing the new item
// with every kept one. Token ids are numbered rarest first within the list
// being merged, so an item's smallest ids are its most telling tokens.
// Candidates come from two postings, then each is checked with the full
// rule; the answer is the one a scan in kept order would give:
//   - a kept item that holds the new one holds its rarest token, and one
//     that shares at least 0.6 of the union shares at least 3/5 of the new
//     item's tokens, so one of the new item's x − ⌈3x/5⌉ + 1 rarest tokens:
//     kept items are posted under every token and looked up under those;
//   - a kept item inside the new one has its own rarest token among the new
//     item's: kept items are also posted under their rarest token alone,
//     looked up under every token of the new item.
// Before the full rule, a 64-bit signature of each token set (one bit per
// token) rules out most candidates: bits of one set missing from the other
// come only from tokens the other lacks, so they bound what the two can
// share.
//
// One index per merged list; single-threaded like the merge.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "match_tokens.h"

namespace tavik::summarize::detail {

class NearDuplicateIndex {
 public:
  using Ids = std::vector<std::uint32_t>;  // ascending: rarest first

  // The first kept position that is a near-duplicate of `ids` and that
  // `accept` takes (an action item's owner and due date), or none.
  template <class Accept>
  std::optional<std::size_t> first_match(const Ids& ids, Accept&& accept) {
    collect_candidates(ids);
    const std::uint64_t signature = signature_of(ids);
    std::optional<std::size_t> found;
    for (const std::uint32_t position : m_candidates) {
      if (found && position > *found) continue;
      if (!may_match(ids.size(), signature, m_ids[position].size(), m_signatures[position])) continue;
      if (near_duplicate_sorted(ids, m_ids[position]) && accept(position)) found = position;
    }
    return found;
  }

  // Adds the next kept position (the count of positions so far).
  void append(Ids ids);
  // The kept item at `position` now has these tokens.
  void replace(std::size_t position, Ids ids);
  const Ids& ids(std::size_t position) const { return m_ids[position]; }

 private:
  struct Posting {
    std::uint32_t position;
    std::uint32_t version;  // postings of an older token set are skipped
  };
  using Postings = std::vector<std::vector<Posting>>;  // by token id

  static std::uint64_t signature_of(const Ids& ids);
  // False only when two sets of these sizes and signatures cannot be
  // near-duplicates.
  static bool may_match(std::size_t a_size, std::uint64_t a, std::size_t b_size, std::uint64_t b);
  void post(std::uint32_t position);
  void collect_from(const Postings& postings, std::uint32_t id);
  void collect_candidates(const Ids& ids);

  Postings m_every_token;
  Postings m_rarest_token;
  std::vector<Ids> m_ids;                  // by position
  std::vector<std::uint64_t> m_signatures; // by position
  std::vector<std::uint32_t> m_versions;   // by position
  std::vector<std::uint32_t> m_seen;       // by position: the lookup that last took it
  std::uint32_t m_lookup = 0;
  std::vector<std::uint32_t> m_candidates;
};

}  // namespace tavik::summarize::detail

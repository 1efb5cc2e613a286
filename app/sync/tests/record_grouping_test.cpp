// The merge groups records through an index of their match keys. On
// generated sets (duplicates inside one side, across sides, chains of
// matches, blank names, tombstones) its whole result must equal that of the
// plain rule that compares every pair of records.

#include "record_grouping.h"

#include <gtest/gtest.h>

#include <random>

#include "merge_builders.h"
#include "tag_contact_kinds.h"
#include "voice_kind.h"

namespace tavik::sync::test {
namespace {

using detail::Candidates;
using detail::DisjointSet;
using detail::Groups;

// Joins every pair i < j whose ids are equal or whose records match.
template <class Kind>
Groups group_pairwise(const Candidates<Kind>& candidates) {
  DisjointSet forest(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    for (std::size_t j = i + 1; j < candidates.size(); ++j) {
      if (candidates[i].record.id == candidates[j].record.id ||
          Kind::matches(candidates[i].record, candidates[j].record)) {
        forest.join(i, j);
      }
    }
  }
  return detail::groups_of(forest, candidates.size());
}

// Whether some group holds two members that neither match nor share an id,
// so only a chain through a third joins them.
template <class Kind>
bool has_chain(const Candidates<Kind>& candidates) {
  for (const auto& members : group_pairwise<Kind>(candidates)) {
    for (std::size_t a : members) {
      for (std::size_t b : members) {
        if (candidates[a].record.id != candidates[b].record.id &&
            !Kind::matches(candidates[a].record, candidates[b].record)) {
          return true;
        }
      }
    }
  }
  return false;
}

template <class Set>
void expect_same(const GroupMergeResult<Set>& indexed, const GroupMergeResult<Set>& pairwise) {
  EXPECT_EQ(indexed.merged, pairwise.merged);
  EXPECT_EQ(indexed.redirects, pairwise.redirects);
  EXPECT_EQ(indexed.local_redirects, pairwise.local_redirects);
  EXPECT_EQ(indexed.phone_redirects, pairwise.phone_redirects);
}

class Generator {
 public:
  explicit Generator(unsigned seed) : m_random(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
  std::int64_t time() { return static_cast<std::int64_t>(pick(40)) - 5; }
  std::optional<std::int64_t> maybe_time() { return pick(4) == 0 ? std::nullopt : std::optional(time()); }
  std::string id() { return "id" + std::to_string(pick(60)); }

  // Names that differ only in case and surrounding white space, some of
  // them outside ASCII, and blank ones.
  std::string name() {
    static const std::vector<std::string> names = {"Work",  " work", "WORK\t", "Ärger", "ärger ", "ΣΟΦΙΑ",
                                                   "σοφια", "Ana",   "ana",    "",      "  ",     "\u00a0",
                                                   "Bo",    "Cy",    "Di",     "Ed",    "Flo",    "Gus"};
    return names[pick(names.size())];
  }
  std::string address() {
    static const std::vector<std::string> addresses = {"a@x.org", "A@X.org ", "b@x.org", "c@x.org", "C@x.org",
                                                       "d@x.org", "",         " ",       "e@x.org", "f@x.org"};
    return addresses[pick(addresses.size())];
  }
  std::vector<vault::Tombstone> tombstones() {
    std::vector<vault::Tombstone> out;
    for (std::size_t n = pick(8); n > 0; --n) {
      out.push_back(tomb(id(), time(), pick(2) == 0 ? std::nullopt : std::optional(id())));
    }
    return out;
  }

  commands::TagsFile tag_set() {
    commands::TagsFile file = tags({}, tombstones());
    for (std::size_t n = pick(40); n > 0; --n) file.tags.push_back(tag(id(), name(), time(), maybe_time()));
    return file;
  }
  commands::ContactsFile contact_set() {
    commands::ContactsFile file = contacts({}, tombstones());
    for (std::size_t n = pick(40); n > 0; --n) {
      std::vector<std::string> emails;
      for (std::size_t e = pick(3); e > 0; --e) emails.push_back(address());
      file.contacts.push_back(contact(id(), name(), emails, time(), maybe_time()));
    }
    return file;
  }
  VoicesFile voice_set() {
    VoicesFile file = voices({}, tombstones());
    for (std::size_t n = pick(40); n > 0; --n) {
      std::vector<vault::Sample> samples;
      for (std::size_t s = pick(4); s > 0; --s) samples.push_back(sample("s" + std::to_string(pick(5)), time()));
      std::optional<std::string> contact_id;
      if (pick(3) != 0) contact_id = "c" + std::to_string(pick(8));
      file.voices.push_back(voice(id(), time(), maybe_time(), contact_id, samples));
    }
    for (std::size_t n = pick(6); n > 0; --n)
      file.removed.push_back(removed(id(), "s" + std::to_string(pick(5)), time()));
    return file;
  }

 private:
  std::mt19937 m_random;
};

// Candidates of both sides as the merge sees them (tombstones aside), to
// check that the generated sets really hold chains.
template <class Kind, class Record>
Candidates<Kind> all_of(const std::vector<Record>& local, const std::vector<Record>& phone) {
  Candidates<Kind> out;
  for (const auto& r : local) out.push_back({r, Side::Local, 0});
  for (const auto& r : phone) out.push_back({r, Side::Phone, 0});
  return out;
}

constexpr unsigned ROUNDS = 300;

// Merges ROUNDS generated pairs of sets both ways; `make` generates a set,
// `live` is its live list, `indexed` the merge and `pairwise` the same
// merge grouped pair by pair.
template <class Kind, auto live, class Set>
void expect_indexed_equals_pairwise(unsigned seed, Set (Generator::*make)(),
                                    GroupMergeResult<Set> (*indexed)(const Set&, const Set&),
                                    GroupMergeResult<Set> (*pairwise)(const Set&, const Set&)) {
  Generator generate(seed);
  std::size_t chains = 0;
  for (unsigned round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    const Set local = (generate.*make)();
    const Set phone = (generate.*make)();
    chains += has_chain<Kind>(all_of<Kind>(local.*live, phone.*live)) ? 1 : 0;
    expect_same(indexed(local, phone), pairwise(local, phone));
  }
  // The generated sets really hold groups joined only through a chain.
  EXPECT_GT(chains, ROUNDS / 4);
}

TEST(RecordGrouping, IndexedTagMergeEqualsThePairwiseRule) {
  expect_indexed_equals_pairwise<detail::TagKind, &commands::TagsFile::tags>(
      72, &Generator::tag_set, &merge_record_groups, +[](const commands::TagsFile& l, const commands::TagsFile& p) {
        return detail::merge_tags_with(l, p, group_pairwise<detail::TagKind>);
      });
}

TEST(RecordGrouping, IndexedContactMergeEqualsThePairwiseRule) {
  expect_indexed_equals_pairwise<detail::ContactKind, &commands::ContactsFile::contacts>(
      73, &Generator::contact_set, &merge_record_groups,
      +[](const commands::ContactsFile& l, const commands::ContactsFile& p) {
        return detail::merge_contacts_with(l, p, group_pairwise<detail::ContactKind>);
      });
}

TEST(RecordGrouping, IndexedVoiceMergeEqualsThePairwiseRule) {
  expect_indexed_equals_pairwise<detail::VoiceKind, &VoicesFile::voices>(
      74, &Generator::voice_set, &merge_voices, +[](const VoicesFile& l, const VoicesFile& p) {
        return detail::merge_voices_with(l, p, group_pairwise<detail::VoiceKind>);
      });
}

TEST(RecordGrouping, RootOfAGroupIsItsSmallestMember) {
  DisjointSet forest(6);
  forest.join(5, 3);
  forest.join(4, 5);
  forest.join(1, 4);
  EXPECT_EQ(detail::groups_of(forest, 6), (Groups{{0}, {1, 3, 4, 5}, {2}}));
}

}  // namespace
}  // namespace tavik::sync::test

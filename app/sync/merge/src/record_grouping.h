#pragma once
// Grouping of merge candidates into the records that describe the same
// thing. Two candidates join when they share a match key (their id, or a
// key their kind derives: a normalised name, a normalised address, a
// contact link); joining is transitive, so a chain of matches is one group.
// Each key is looked up in a hash index, so grouping takes time linear in
// the number of keys rather than comparing every pair of records.

#include <cstddef>
#include <string>
#include <vector>

namespace tavik::sync::detail {

// A forest over candidate numbers whose roots are always the smallest
// number of their tree, so a group's root is its first candidate.
class DisjointSet {
 public:
  explicit DisjointSet(std::size_t size);
  std::size_t find(std::size_t node);
  void join(std::size_t a, std::size_t b);

 private:
  std::vector<std::size_t> m_parent;
};

// Members (ascending candidate numbers) of each group, the groups in
// ascending order of their first member.
using Groups = std::vector<std::vector<std::size_t>>;

Groups groups_of(DisjointSet& forest, std::size_t size);

// Groups the candidates whose key lists (one list per candidate number)
// share at least one key. Keys of different meaning must differ as text
// (the kinds prefix each with a letter naming what it is).
Groups group_by_keys(const std::vector<std::vector<std::string>>& keys);

}  // namespace tavik::sync::detail

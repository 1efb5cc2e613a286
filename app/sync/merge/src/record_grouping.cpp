/*
 * Sorts candidates into groups that share keys, directly or through a chain. group_by_keys joins
 * the holders of each key in a DisjointSet, and groups_of then reads the groups out of the forest.
 */
#include "record_grouping.h"

#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tavik::sync::detail {

DisjointSet::DisjointSet(std::size_t size) : m_parent(size) { std::iota(m_parent.begin(), m_parent.end(), 0); }

std::size_t DisjointSet::find(std::size_t node) {
  while (m_parent[node] != node) {
    // Points the node at its grandparent to shorten later walks. With 3 under 2 under 1 under 0,
    // find(3) moves 3 to 1 and returns 0.
    m_parent[node] = m_parent[m_parent[node]];
    node = m_parent[node];
  }
  return node;
}

void DisjointSet::join(std::size_t a, std::size_t b) {
  const std::size_t root_a = find(a);
  const std::size_t root_b = find(b);
  // The smaller root stays on top, which groups_of relies on; equal roots are already one group.
  if (root_a < root_b) {
    m_parent[root_b] = root_a;
  } else if (root_b < root_a) {
    m_parent[root_a] = root_b;
  }
}

Groups groups_of(DisjointSet& forest, std::size_t size) {
  Groups groups;
  // A root is the smallest member of its group, so walking the numbers in
  // order meets every root before the other members of its group.
  std::vector<std::size_t> group_of_root(size, 0);
  for (std::size_t number = 0; number < size; ++number) {
    const std::size_t root = forest.find(number);
    if (root == number) {
      group_of_root[number] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[root]].push_back(number);
  }
  return groups;
}

Groups group_by_keys(const std::vector<std::vector<std::string>>& keys) {
  DisjointSet forest(keys.size());
  std::size_t total = 0;
  for (const auto& list : keys) total += list.size();
  // The views point into keys, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, std::size_t> first_holder;
  first_holder.reserve(total);
  for (std::size_t number = 0; number < keys.size(); ++number) {
    for (const std::string& key : keys[number]) {
      // Later holders join the first one. For the lists {a}, {b}, {a, b}, candidate 2 joins 0
      // through a and 1 through b, giving one group 0, 1, 2. A candidate without keys stays alone.
      const auto [held, inserted] = first_holder.try_emplace(key, number);
      if (!inserted) forest.join(held->second, number);
    }
  }
  return groups_of(forest, keys.size());
}

}  // namespace tavik::sync::detail

#include "tavik/sync/merge/id_changes.h"

namespace tavik::sync {

std::set<std::string> removed_id_set(const IdChanges& changes) {
  std::set<std::string> ids;
  for (const auto& [id, at] : changes.removed) ids.insert(ids.end(), id);
  return ids;
}

}  // namespace tavik::sync

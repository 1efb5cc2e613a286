/*
 * Maps a scope and file name accepted by is_record_target to a record kind; rejected pairs give
 * nullopt.
 */
#include "tavik/sync/merge/record_targets.h"

#include "tavik/sync/inbox/inbox_layout.h"

namespace tavik::sync {

std::optional<RecordKind> classify_put_target(std::string_view scope, std::string_view file_name) {
  if (!is_record_target(scope, file_name)) return std::nullopt;
  if (scope != "profile") return RecordKind::SessionMeta;
  if (file_name == "tags.json") return RecordKind::Tags;
  if (file_name == "contacts.json") return RecordKind::Contacts;
  // Every other accepted profile file counts as Voices, so a newly accepted name needs its own
  // case above.
  return RecordKind::Voices;
}

}  // namespace tavik::sync

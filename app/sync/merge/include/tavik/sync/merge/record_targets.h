#pragma once
// Which shared record an upload is, by its scope and file name: the
// profile's tags.json, contacts.json or voices.json, or a phone session's
// meta.json; none for a file of a phone session. Byte-exact, no case
// folding or path normalising (the inbox's is_record_target, typed).
//
// Thread contract: pure; any thread.

#include <optional>
#include <string_view>

#include "tavik/sync/merge/retired_ids.h"

namespace tavik::sync {

std::optional<RecordKind> classify_put_target(std::string_view scope, std::string_view file_name);

}  // namespace tavik::sync

#pragma once
// One line of the integration history: one push of a meeting to an
// integration. The integrations append one object per line, members in the
// order of the record; the reader takes each line of a history file that
// reads as a record and passes over every line that does not, without a
// message.
//
// Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/commands/history_cursor.h"
#include "tavik/json/json.h"

namespace tavik::commands {

struct HistoryEntry {
  std::int64_t at_unix_seconds = 0;
  std::string session_id;
  std::string meeting_id;
  std::optional<std::string> meeting_title;
  std::string integration_id;
  std::string integration_name;
  std::string kind;
  std::vector<std::string> payloads_sent;
  std::string status;
  bool operator==(const HistoryEntry&) const = default;
};

const json::Record<HistoryEntry>& json_record(json::Tag<HistoryEntry>);

// The next entry of the cursor's text, or none at the end. The lines passed
// over are consumed.
std::optional<HistoryEntry> parse_history_entry(HistoryCursor& cursor);

}  // namespace tavik::commands

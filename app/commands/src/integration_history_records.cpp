/*
 * Maps history entries to JSON through a fixed field table and reads them back from a cursor, one
 * line per entry. The table is built on first use and then shared by reference, and its strings
 * are the keys looked for in stored lines.
 */
#include "tavik/commands/integration_history_records.h"

namespace tavik::commands {

const json::Record<HistoryEntry>& json_record(json::Tag<HistoryEntry>) {
  static const json::Record<HistoryEntry> record("HistoryEntry",
                                                 {
                                                     json::field<&HistoryEntry::at_unix_seconds>("at_unix_seconds"),
                                                     json::field<&HistoryEntry::session_id>("session_id"),
                                                     json::field<&HistoryEntry::meeting_id>("meeting_id"),
                                                     json::field<&HistoryEntry::meeting_title>("meeting_title"),
                                                     json::field<&HistoryEntry::integration_id>("integration_id"),
                                                     json::field<&HistoryEntry::integration_name>("integration_name"),
                                                     json::field<&HistoryEntry::kind>("kind"),
                                                     json::field<&HistoryEntry::payloads_sent>("payloads_sent"),
                                                     json::field<&HistoryEntry::status>("status"),
                                                 });
  return record;
}

std::optional<HistoryEntry> parse_history_entry(HistoryCursor& cursor) {
  while (const auto line = cursor.next_line()) {
    // A line that does not parse is passed over, so one damaged line does not hide the entries
    // after it: for a bad line followed by a good one, the first call returns the good one. An
    // empty result therefore means the cursor gave no more lines, not a parse failure.
    if (auto entry = json::read<HistoryEntry>(*line)) return std::move(*entry);
  }
  return std::nullopt;
}

}  // namespace tavik::commands

#pragma once
// Expansion of one event's recurrence set (its RRULE, its RDATEs, less its
// EXDATEs and the instances moved elsewhere) into the occurrences inside
// the window.

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "tavik/commands/calendar_event_records.h"
#include "tavik/integrations/calendar/ics_time.h"

namespace tavik::integrations {

struct ExpansionInput {
  const commands::CalendarEvent& base;  // the single event: start, end, id over the uid
  std::optional<std::string_view> rule;  // the RRULE value; none: DTSTART and the RDATEs only
  std::string_view start_value;          // DTSTART value and parameters as written
  std::string_view start_params;
  const IcsTimeContext& context;
  const std::vector<std::int64_t>& excluded;  // EXDATE instants
  const std::vector<std::int64_t>& added;     // RDATE instants
  const std::set<std::int64_t>& moved;        // RECURRENCE-ID instants of moved instances
  std::int64_t window_start = 0;
  std::int64_t horizon = 0;
};

enum class Expansion {
  Occurrences,  // the starts inside the window were appended (maybe none)
  AsWritten,    // the rule or start cannot be expanded: the event stands once
  Full,         // more than `max_starts` occurrences lie inside the window
};

// Appends the start instants of the occurrences inside the window to
// `starts`, ascending and without repeats. Only instants are gathered
// here, so that the caller can size the feed's events once and copy each
// event straight into its place.
Expansion expand_recurrence(const ExpansionInput& input, std::vector<std::int64_t>& starts, std::size_t max_starts);

}  // namespace tavik::integrations

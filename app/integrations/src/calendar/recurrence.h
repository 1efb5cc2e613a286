#pragma once
// Expansion of one event's RRULE into the occurrences inside the window.

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "tavik/commands/calendar_event_records.h"
#include "tavik/integrations/calendar/ics_time.h"

namespace tavik::integrations {

struct ExpansionInput {
  const commands::CalendarEvent& base;  // the single event: start, end, id over the uid
  std::string_view rule;                // the RRULE value
  std::string_view start_value;         // DTSTART value and parameters as written
  std::string_view start_params;
  const IcsTimeContext& context;
  const std::vector<std::int64_t>& excluded;  // EXDATE instants
  const std::set<std::int64_t>& moved;        // RECURRENCE-ID instants of moved instances
  std::int64_t window_start = 0;
  std::int64_t horizon = 0;
};

// Appends the occurrences (or the base event once when the rule cannot be
// expanded) to `out`; false when `out` would pass `max_events`.
bool expand_recurrence(const ExpansionInput& input, std::vector<commands::CalendarEvent>& out,
                       std::size_t max_events);

}  // namespace tavik::integrations

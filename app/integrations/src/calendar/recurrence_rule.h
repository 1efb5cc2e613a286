#pragma once
// One event's RRULE value read into its parts, every BY-part checked
// against the range the format gives it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tavik/integrations/calendar/ics_text.h"
#include "tavik/integrations/calendar/ics_time.h"

namespace tavik::integrations {

enum class Frequency { Daily, Weekly, Monthly, Yearly };

struct RecurrenceRule {
  // None: a frequency that is not expanded (HOURLY and below, none at
  // all); the event then stands once as written.
  std::optional<Frequency> frequency;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> until;  // instant
  std::int64_t interval = 1;          // 1 or more; may be huge
  int week_start = 1;                 // WKST, 0 = Sunday; Monday unless given
  std::vector<BydayEntry> by_day;
  std::vector<int> by_month_day;  // ±1..31
  std::vector<int> by_month;      // 1..12
  std::vector<int> by_year_day;   // ±1..366
  std::vector<int> by_week_no;    // ±1..53
  std::vector<int> by_set_pos;    // ±1..366
  std::vector<int> by_hour;       // 0..23
  std::vector<int> by_minute;     // 0..59
  std::vector<int> by_second;     // 0..60 (60: a leap second, read as the next minute)
  // False when a BY-part was given with no value in its range: such a
  // rule describes nothing this reader can trust, so the event stands
  // once as written rather than gaining meetings the feed never had.
  bool readable = true;

  bool has_day_parts() const {
    return !by_day.empty() || !by_month_day.empty() || !by_year_day.empty() || !by_week_no.empty();
  }
};

// Keys and names in any case; a later key replaces an earlier one. UNTIL
// is read with the start's parameters.
RecurrenceRule read_recurrence_rule(std::string_view rule, std::string_view start_params,
                                    const IcsTimeContext& context);

}  // namespace tavik::integrations

#pragma once
// The days of a recurrence rule inside one of its periods (a day, a week
// from WKST, a month or a year): the BY-parts expand and limit the
// period's days as the format's table says, then BYSETPOS picks from
// them. Parts the rule leaves out default to the series' start (its
// weekday, its day of the month, its month).

#include <cstdint>
#include <vector>

#include "recurrence_rule.h"

namespace tavik::integrations {

class PeriodDays {
 public:
  // `rule` must have a frequency and outlive this object.
  PeriodDays(const RecurrenceRule& rule, std::int64_t start_day);

  // Periods are named by a key: the day number of a DAILY period or of a
  // week's first day, the month count (year × 12 + month − 1) or the year.
  std::int64_t key_of(std::int64_t day) const;
  // Keys of neighbouring periods differ by this (7 for weeks, else 1).
  std::int64_t key_unit() const;

  // The occurrence days of the period, ascending, into `out` (cleared
  // first). `examined` grows by the number of days looked at.
  void days_of(std::int64_t key, std::vector<std::int64_t>& out, std::int64_t& examined) const;

  // Whether every full period holds the same days of the week and nothing
  // else limits them, so that occurrences can be counted without looking
  // at each period: DAILY and WEEKLY rules with no BY-part but BYDAY.
  bool counts_evenly() const;
  // For such a rule: the occurrences of one full period.
  std::int64_t per_period() const;

 private:
  struct Day {
    std::int64_t number;  // days since 1970-01-01
    std::int64_t month;
    std::int64_t month_day;
    std::int64_t month_length;
    std::int64_t year_day;
    std::int64_t year_length;
    int weekday;  // 0 = Sunday
  };

  bool matches(const Day& day) const;
  bool week_number_matches(std::int64_t day) const;
  bool weekday_matches(const Day& day) const;
  void add_month(std::int64_t year, std::int64_t month, std::int64_t year_start, std::int64_t year_length,
                 std::vector<std::int64_t>& out, std::int64_t& examined) const;
  void add_span(std::int64_t first, std::int64_t last, std::vector<std::int64_t>& out, std::int64_t& examined) const;
  void apply_set_positions(std::vector<std::int64_t>& days) const;

  const RecurrenceRule& m_rule;
  // The BY-parts with the start's defaults filled in.
  std::vector<int> m_months;
  std::vector<int> m_month_days;
  std::vector<BydayEntry> m_weekdays;
  bool m_ordinals_in_month = false;  // else within the year
  bool m_use_ordinals = false;
};

}  // namespace tavik::integrations

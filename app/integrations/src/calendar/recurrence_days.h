#pragma once
// The occurrences of a recurrence rule inside one of its periods (a day,
// a week from WKST, a month or a year): the BY-parts expand and limit the
// period's days as the format's table says, BYHOUR, BYMINUTE and BYSECOND
// give each day its times, then BYSETPOS picks from all of them. Parts
// the rule leaves out default to the series' start (its weekday, its day
// of the month, its month, its hour, minute and second).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recurrence_rule.h"

namespace tavik::integrations {

class PeriodDays {
 public:
  // `rule` must have a frequency and outlive this object. The start's
  // time of day is in seconds after local midnight; an all-day start has
  // no times but midnight, whatever the rule says.
  PeriodDays(const RecurrenceRule& rule, std::int64_t start_day, std::int64_t start_time, bool all_day);

  // Periods are named by a key: the day number of a DAILY period or of a
  // week's first day, the month count (year × 12 + month − 1) or the year.
  std::int64_t key_of(std::int64_t day) const;
  // Keys of neighbouring periods differ by this (7 for weeks, else 1).
  std::int64_t key_unit() const;

  // Calls `instance(day, time_of_day)` for every occurrence of the period
  // in time order until it returns false; false when it did. `days` is
  // scratch space; `examined` grows by the number of days looked at.
  template <class F>
  bool for_each_instance(std::int64_t key, std::vector<std::int64_t>& days, std::int64_t& examined,
                         F&& instance) const {
    days_of(key, days, examined);
    if (m_rule.by_set_pos.empty()) {
      for (const std::int64_t day : days) {
        for (const std::int64_t time : m_times) {
          if (!instance(day, time)) return false;
        }
      }
      return true;
    }
    set_positions(days.size() * m_times.size());
    for (const std::size_t index : m_picked) {
      if (!instance(days[index / m_times.size()], m_times[index % m_times.size()])) return false;
    }
    return true;
  }

  // The number of the period's occurrences after (day, time_of_day),
  // counted without visiting each time.
  std::int64_t count_after(std::int64_t key, std::int64_t day, std::int64_t time_of_day,
                           std::vector<std::int64_t>& days, std::int64_t& examined) const;

  // Whether every full period holds the same days of the week and nothing
  // else limits them, so that occurrences can be counted without looking
  // at each period: DAILY and WEEKLY rules with no BY-part but BYDAY and
  // the time parts.
  bool counts_evenly() const;
  // For such a rule: the occurrences of one full period.
  std::int64_t per_period() const;

 private:
  // The period's days, ascending, into `out` (cleared first).
  void days_of(std::int64_t key, std::vector<std::int64_t>& out, std::int64_t& examined) const;
  // The indexes BYSETPOS picks among `total` occurrences, ascending and
  // without repeats, into m_picked.
  void set_positions(std::size_t total) const;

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

  const RecurrenceRule& m_rule;
  // The BY-parts with the start's defaults filled in.
  std::vector<int> m_months;
  std::vector<int> m_month_days;
  std::vector<BydayEntry> m_weekdays;
  bool m_ordinals_in_month = false;  // else within the year
  bool m_use_ordinals = false;
  bool m_weekday_only = false;  // no part but BYDAY, without ordinals in use, limits the days
  std::vector<std::int64_t> m_times;  // seconds after local midnight, ascending
  mutable std::vector<std::size_t> m_picked;
};

}  // namespace tavik::integrations

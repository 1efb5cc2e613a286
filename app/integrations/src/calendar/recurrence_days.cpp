#include "recurrence_days.h"

#include <algorithm>

namespace tavik::integrations {

namespace {

bool contains(const std::vector<int>& values, std::int64_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A positive or negative (counted from the end) position among `length`.
bool position_matches(const std::vector<int>& values, std::int64_t position, std::int64_t length) {
  return contains(values, position) || contains(values, position - length - 1);
}

std::int64_t year_length(std::int64_t year) { return days_in_month(year, 2) == 29 ? 366 : 365; }

// The first day of the week holding `day`, weeks beginning on `week_start`.
std::int64_t week_start_of(std::int64_t day, int week_start) {
  return day - (weekday_of_days(day) - week_start + 7) % 7;
}

// The week-numbering year and the week number of a day: week 1 is the
// first week with at least four days in its year, so a week belongs to the
// year of its fourth day.
std::pair<std::int64_t, std::int64_t> week_number(std::int64_t day, int week_start) {
  const std::int64_t fourth = week_start_of(day, week_start) + 3;
  const std::int64_t year = civil_from_days(fourth).year;
  return {year, (fourth - days_from_civil(year, 1, 1)) / 7 + 1};
}

}  // namespace

PeriodDays::PeriodDays(const RecurrenceRule& rule, std::int64_t start_day, std::int64_t start_time, bool all_day)
    : m_rule(rule) {
  const CivilDate start = civil_from_days(start_day);
  m_months = rule.by_month;
  m_month_days = rule.by_month_day;
  m_weekdays = rule.by_day;
  if (!rule.has_day_parts()) {
    switch (*rule.frequency) {
      case Frequency::Yearly:
        if (m_months.empty()) m_months.push_back(static_cast<int>(start.month));
        m_month_days.push_back(static_cast<int>(start.day));
        break;
      case Frequency::Monthly: m_month_days.push_back(static_cast<int>(start.day)); break;
      case Frequency::Weekly: m_weekdays.push_back(BydayEntry{1, weekday_of_days(start_day), false}); break;
      case Frequency::Daily: break;
    }
  }
  // Ordinals count within a month or a year; a weekly or daily rule has
  // neither, so there they mean every such weekday.
  m_use_ordinals = rule.frequency == Frequency::Monthly || rule.frequency == Frequency::Yearly;
  m_ordinals_in_month = rule.frequency == Frequency::Monthly || !rule.by_month.empty();
  m_weekday_only = m_months.empty() && m_month_days.empty() && rule.by_year_day.empty() && rule.by_week_no.empty() &&
                   (!m_use_ordinals || std::none_of(m_weekdays.begin(), m_weekdays.end(),
                                                    [](const BydayEntry& entry) { return entry.has_ordinal; }));
  if (all_day) {
    m_times.push_back(0);
    return;
  }
  const auto or_start = [](const std::vector<int>& given, std::int64_t start) {
    return given.empty() ? std::vector<std::int64_t>{start} : std::vector<std::int64_t>(given.begin(), given.end());
  };
  for (const std::int64_t hour : or_start(rule.by_hour, start_time / 3600)) {
    for (const std::int64_t minute : or_start(rule.by_minute, start_time / 60 % 60)) {
      for (const std::int64_t second : or_start(rule.by_second, start_time % 60)) {
        m_times.push_back(hour * 3600 + minute * 60 + second);
      }
    }
  }
  std::sort(m_times.begin(), m_times.end());
  m_times.erase(std::unique(m_times.begin(), m_times.end()), m_times.end());
}

std::int64_t PeriodDays::key_of(std::int64_t day) const {
  switch (*m_rule.frequency) {
    case Frequency::Daily: return day;
    case Frequency::Weekly: return week_start_of(day, m_rule.week_start);
    case Frequency::Monthly: {
      const CivilDate date = civil_from_days(day);
      return date.year * 12 + date.month - 1;
    }
    case Frequency::Yearly: return civil_from_days(day).year;
  }
  return day;
}

std::int64_t PeriodDays::key_unit() const { return m_rule.frequency == Frequency::Weekly ? 7 : 1; }

bool PeriodDays::counts_evenly() const {
  const RecurrenceRule& r = m_rule;
  const bool only_weekdays = r.by_month.empty() && r.by_month_day.empty() && r.by_year_day.empty() &&
                             r.by_week_no.empty() && r.by_set_pos.empty();
  if (r.frequency == Frequency::Daily) return only_weekdays && r.by_day.empty();
  return r.frequency == Frequency::Weekly && only_weekdays;
}

std::int64_t PeriodDays::per_period() const {
  const auto times = static_cast<std::int64_t>(m_times.size());
  if (m_rule.frequency == Frequency::Daily) return times;
  bool seen[7] = {};
  std::int64_t count = 0;
  for (const BydayEntry& entry : m_weekdays) {
    if (!seen[entry.weekday]) ++count;
    seen[entry.weekday] = true;
  }
  return count * times;
}

bool PeriodDays::week_number_matches(std::int64_t day) const {
  const auto [year, week] = week_number(day, m_rule.week_start);
  const std::int64_t weeks = week_number(days_from_civil(year, 12, 28), m_rule.week_start).second;
  return position_matches(m_rule.by_week_no, week, weeks);
}

bool PeriodDays::weekday_matches(const Day& day) const {
  for (const BydayEntry& entry : m_weekdays) {
    if (entry.weekday != day.weekday) continue;
    if (!entry.has_ordinal || !m_use_ordinals) return true;
    // The day is the k-th such weekday from the start of its month or
    // year, and the k'-th from its end.
    const std::int64_t index = m_ordinals_in_month ? day.month_day : day.year_day;
    const std::int64_t length = m_ordinals_in_month ? day.month_length : day.year_length;
    if (entry.ordinal == (index - 1) / 7 + 1 || entry.ordinal == -((length - index) / 7 + 1)) return true;
  }
  return false;
}

bool PeriodDays::matches(const Day& day) const {
  if (!m_months.empty() && !contains(m_months, day.month)) return false;
  if (!m_rule.by_week_no.empty() && !week_number_matches(day.number)) return false;
  if (!m_rule.by_year_day.empty() && !position_matches(m_rule.by_year_day, day.year_day, day.year_length)) {
    return false;
  }
  if (!m_month_days.empty() && !position_matches(m_month_days, day.month_day, day.month_length)) return false;
  if (!m_weekdays.empty() && !weekday_matches(day)) return false;
  return true;
}

void PeriodDays::add_month(std::int64_t year, std::int64_t month, std::int64_t year_start, std::int64_t length_of_year,
                           std::vector<std::int64_t>& out, std::int64_t& examined) const {
  const std::int64_t first = days_from_civil(year, month, 1);
  const std::int64_t length = days_in_month(year, month);
  examined += length;
  Day day{first, month, 1, length, first - year_start + 1, length_of_year, weekday_of_days(first)};
  for (; day.month_day <= length; ++day.month_day, ++day.number, ++day.year_day, day.weekday = (day.weekday + 1) % 7) {
    if (matches(day)) out.push_back(day.number);
  }
}

void PeriodDays::add_span(std::int64_t first, std::int64_t last, std::vector<std::int64_t>& out,
                          std::int64_t& examined) const {
  examined += last - first + 1;
  if (m_weekday_only) {
    // Nothing but the weekday decides: no calendar date is worked out.
    for (std::int64_t number = first; number <= last; ++number) {
      if (matches(Day{number, 0, 0, 0, 0, 0, weekday_of_days(number)})) out.push_back(number);
    }
    return;
  }
  for (std::int64_t number = first; number <= last; ++number) {
    const CivilDate date = civil_from_days(number);
    const Day day{number,
                  date.month,
                  date.day,
                  days_in_month(date.year, date.month),
                  number - days_from_civil(date.year, 1, 1) + 1,
                  year_length(date.year),
                  weekday_of_days(number)};
    if (matches(day)) out.push_back(number);
  }
}

void PeriodDays::set_positions(std::size_t total) const {
  m_picked.clear();
  const auto count = static_cast<std::int64_t>(total);
  for (const int position : m_rule.by_set_pos) {
    const std::int64_t index = position > 0 ? position - 1 : count + position;
    if (index >= 0 && index < count) m_picked.push_back(static_cast<std::size_t>(index));
  }
  std::sort(m_picked.begin(), m_picked.end());
  m_picked.erase(std::unique(m_picked.begin(), m_picked.end()), m_picked.end());
}

std::int64_t PeriodDays::count_after(std::int64_t key, std::int64_t day, std::int64_t time_of_day,
                                     std::vector<std::int64_t>& days, std::int64_t& examined) const {
  days_of(key, days, examined);
  const auto later_times = static_cast<std::int64_t>(
      m_times.end() - std::upper_bound(m_times.begin(), m_times.end(), time_of_day));
  if (m_rule.by_set_pos.empty()) {
    const auto later_days =
        static_cast<std::int64_t>(days.end() - std::upper_bound(days.begin(), days.end(), day));
    const bool on_the_day = std::binary_search(days.begin(), days.end(), day);
    return later_days * static_cast<std::int64_t>(m_times.size()) + (on_the_day ? later_times : 0);
  }
  set_positions(days.size() * m_times.size());
  return static_cast<std::int64_t>(std::count_if(m_picked.begin(), m_picked.end(), [&](std::size_t index) {
    const std::int64_t d = days[index / m_times.size()];
    return d > day || (d == day && m_times[index % m_times.size()] > time_of_day);
  }));
}

void PeriodDays::days_of(std::int64_t key, std::vector<std::int64_t>& out, std::int64_t& examined) const {
  out.clear();
  switch (*m_rule.frequency) {
    case Frequency::Daily: add_span(key, key, out, examined); break;
    case Frequency::Weekly: add_span(key, key + 6, out, examined); break;
    case Frequency::Monthly: {
      const std::int64_t year = floor_div(key, 12);
      const std::int64_t month = key - year * 12 + 1;
      add_month(year, month, days_from_civil(year, 1, 1), year_length(year), out, examined);
      break;
    }
    case Frequency::Yearly: {
      const std::int64_t start = days_from_civil(key, 1, 1);
      for (std::int64_t month = 1; month <= 12; ++month) {
        // Months a BYMONTH list leaves out hold no occurrence.
        if (!m_months.empty() && !contains(m_months, month)) continue;
        add_month(key, month, start, year_length(key), out, examined);
      }
      break;
    }
  }
}

}  // namespace tavik::integrations

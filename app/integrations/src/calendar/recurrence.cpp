#include "recurrence.h"

#include <algorithm>
#include <optional>
#include <string>

#include "tavik/integrations/calendar/ics_feed.h"
#include "tavik/integrations/calendar/ics_text.h"

namespace tavik::integrations {

namespace {

constexpr std::int64_t MAX_ITERATIONS = 2000;

struct RecurrenceRule {
  std::string frequency;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> until;
  std::vector<BydayEntry> days;
  std::int64_t interval = 1;
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

RecurrenceRule read_rule(std::string_view rule, std::string_view start_params, const IcsTimeContext& context) {
  RecurrenceRule recur;
  while (true) {
    const std::size_t end = rule.find(';');
    const std::string_view piece = rule.substr(0, end);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      const std::string_view key = piece.substr(0, eq);
      const std::string_view value = piece.substr(eq + 1);
      if (key == "FREQ") {
        recur.frequency = std::string(value);
      } else if (key == "COUNT") {
        recur.count = parse_signed_decimal(value);
      } else if (key == "UNTIL") {
        recur.until = parse_ics_datetime(value, start_params, context);
      } else if (key == "BYDAY") {
        recur.days.clear();
        std::string_view list = value;
        while (true) {
          const std::size_t comma = list.find(',');
          if (auto entry = parse_byday_entry(list.substr(0, comma))) recur.days.push_back(*entry);
          if (comma == std::string_view::npos) break;
          list.remove_prefix(comma + 1);
        }
      } else if (key == "INTERVAL") {
        const auto interval = parse_signed_decimal(value);
        recur.interval = interval && *interval >= 2 ? *interval : 1;
      }
    }
    if (end == std::string_view::npos) break;
    rule.remove_prefix(end + 1);
  }
  return recur;
}

enum class Step { Continue, Stop, Full };

class Expander {
 public:
  Expander(const ExpansionInput& input, const RecurrenceRule& recur, const IcsDateTimeFields& start, bool utc,
           std::vector<std::int64_t>& out, std::size_t max_events)
      : m_in(input), m_recur(recur), m_start(start), m_utc(utc), m_out(out), m_max(max_events) {
    m_duration = std::max<std::int64_t>(0, input.base.end_unix_seconds - input.base.start_unix_seconds);
  }

  // The instant of the occurrence on a date, at the start's time of day.
  std::optional<std::int64_t> start_on(std::int64_t year, std::int64_t month, std::int64_t day) const {
    IcsDateTimeFields fields = m_start;
    fields.year = year;
    fields.month = month;
    fields.day = day;
    return instant_of_fields(fields, m_utc, m_in.start_params, m_in.context);
  }

  // Occurrences passed over without being offered still count toward
  // COUNT, as if each had been offered and fallen before the window.
  void count_skipped(std::int64_t occurrences) { m_counter += occurrences; }

  Step offer(std::int64_t year, std::int64_t month, std::int64_t day) {
    const auto start = start_on(year, month, day);
    if (!start) return Step::Continue;
    if (*start < m_in.base.start_unix_seconds) return Step::Continue;
    if (m_recur.until && *start > *m_recur.until) return Step::Stop;
    if (*start > m_in.horizon) return Step::Stop;
    ++m_counter;
    if (m_recur.count && m_counter > *m_recur.count) return Step::Stop;
    if (*start + m_duration < m_in.window_start) return Step::Continue;
    if (std::find(m_in.excluded.begin(), m_in.excluded.end(), *start) != m_in.excluded.end()) return Step::Continue;
    if (m_in.moved.contains(*start)) return Step::Continue;
    if (m_out.size() >= m_max) return Step::Full;
    m_out.push_back(*start);
    return Step::Continue;
  }

  std::int64_t duration() const { return m_duration; }

 private:
  const ExpansionInput& m_in;
  const RecurrenceRule& m_recur;
  IcsDateTimeFields m_start;
  bool m_utc;
  std::vector<std::int64_t>& m_out;
  std::size_t m_max;
  std::int64_t m_duration = 0;
  std::int64_t m_counter = 0;
};

// The first day number worth offering: occurrences starting earlier end
// before the window (two days of slack cover any zone offset).
std::int64_t first_useful_day(const ExpansionInput& input, std::int64_t duration) {
  return floor_div(input.window_start - duration, 86400) - 2;
}

Step expand_daily(Expander& run, const ExpansionInput& input, const RecurrenceRule& recur, std::int64_t d0) {
  const std::int64_t skip = std::max<std::int64_t>(0, floor_div(first_useful_day(input, run.duration()) - d0, recur.interval));
  run.count_skipped(skip);
  for (std::int64_t k = skip; k < skip + MAX_ITERATIONS; ++k) {
    const CivilDate date = civil_from_days(d0 + k * recur.interval);
    const Step step = run.offer(date.year, date.month, date.day);
    if (step != Step::Continue) return step;
  }
  return Step::Continue;
}

Step expand_weekly(Expander& run, const ExpansionInput& input, const RecurrenceRule& recur, std::int64_t d0) {
  std::vector<int> weekdays;
  for (const BydayEntry& entry : recur.days) weekdays.push_back(entry.weekday);
  if (weekdays.empty()) weekdays.push_back(weekday_of_days(d0));
  std::sort(weekdays.begin(), weekdays.end());
  weekdays.erase(std::unique(weekdays.begin(), weekdays.end()), weekdays.end());
  const std::int64_t sunday = d0 - weekday_of_days(d0);
  const std::int64_t span = 7 * recur.interval;
  const std::int64_t last_day = d0 + 7 + (input.horizon - input.base.start_unix_seconds) / 86400;
  std::int64_t skip = std::max<std::int64_t>(0, floor_div(first_useful_day(input, run.duration()) - sunday, span) - 1);
  if (skip > 0) {
    // Week 0 counts only the days from the start on; later weeks all.
    std::int64_t counted = 0;
    for (const int x : weekdays) counted += sunday + x >= d0 ? 1 : 0;
    counted += (skip - 1) * static_cast<std::int64_t>(weekdays.size());
    run.count_skipped(counted);
  }
  for (std::int64_t w = skip; w < skip + MAX_ITERATIONS; ++w) {
    const std::int64_t week = sunday + w * span;
    if (week > last_day) break;
    for (const int x : weekdays) {
      const CivilDate date = civil_from_days(week + x);
      const Step step = run.offer(date.year, date.month, date.day);
      if (step != Step::Continue) return step;
    }
  }
  return Step::Continue;
}

// The days of one month that a BYDAY list names: "2TU" the second Tuesday,
// "-1FR" the last Friday, "MO" every Monday; ascending, without repeats.
std::vector<std::int64_t> month_days(std::int64_t year, std::int64_t month, const std::vector<BydayEntry>& entries) {
  const std::int64_t length = days_in_month(year, month);
  const int first = weekday_of_days(days_from_civil(year, month, 1));
  std::vector<std::int64_t> days;
  for (const BydayEntry& entry : entries) {
    const std::int64_t first_match = 1 + ((entry.weekday - first) % 7 + 7) % 7;
    if (!entry.has_ordinal) {
      for (std::int64_t d = first_match; d <= length; d += 7) days.push_back(d);
      continue;
    }
    if (entry.ordinal == 0 || entry.ordinal > 5 || entry.ordinal < -5) continue;
    std::int64_t day = 0;
    if (entry.ordinal > 0) {
      day = first_match + 7 * (entry.ordinal - 1);
    } else {
      const std::int64_t last_match = first_match + 7 * ((length - first_match) / 7);
      day = last_match + 7 * (entry.ordinal + 1);
    }
    if (day >= 1 && day <= length) days.push_back(day);
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

// MONTHLY and YEARLY: `months_per_step` is 1 or 12.
Step expand_by_month(Expander& run, const ExpansionInput& input, const RecurrenceRule& recur,
                     const IcsDateTimeFields& start, std::int64_t months_per_step, bool use_byday) {
  for (std::int64_t k = 0; k < MAX_ITERATIONS; ++k) {
    const std::int64_t m = start.year * 12 + (start.month - 1) + k * recur.interval * months_per_step;
    const std::int64_t year = floor_div(m, 12);
    const std::int64_t month = m - year * 12 + 1;
    const auto first = run.start_on(year, month, 1);
    if (first && *first > input.horizon) return Step::Continue;
    if (use_byday) {
      for (const std::int64_t day : month_days(year, month, recur.days)) {
        const Step step = run.offer(year, month, day);
        if (step != Step::Continue) return step;
      }
      continue;
    }
    if (start.day > days_in_month(year, month)) continue;
    const Step step = run.offer(year, month, start.day);
    if (step != Step::Continue) return step;
  }
  return Step::Continue;
}

}  // namespace

Expansion expand_recurrence(const ExpansionInput& input, std::vector<std::int64_t>& starts, std::size_t max_starts) {
  std::string_view value = input.start_value;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  const auto start = read_ics_datetime_fields(value);
  if (!start) return Expansion::AsWritten;
  const bool utc = value.back() == 'Z' || input.start_params.find("TZID=UTC") != std::string_view::npos;
  const RecurrenceRule recur = read_rule(input.rule, input.start_params, input.context);
  Expander run(input, recur, *start, utc, starts, max_starts);
  const std::int64_t d0 = days_from_civil(start->year, start->month, start->day);
  Step step = Step::Continue;
  if (recur.frequency == "DAILY") {
    step = expand_daily(run, input, recur, d0);
  } else if (recur.frequency == "WEEKLY") {
    step = expand_weekly(run, input, recur, d0);
  } else if (recur.frequency == "MONTHLY") {
    step = expand_by_month(run, input, recur, *start, 1, !recur.days.empty());
  } else if (recur.frequency == "YEARLY") {
    step = expand_by_month(run, input, recur, *start, 12, false);
  } else {
    return Expansion::AsWritten;
  }
  return step == Step::Full ? Expansion::Full : Expansion::Occurrences;
}

}  // namespace tavik::integrations

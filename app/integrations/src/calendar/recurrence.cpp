#include "recurrence.h"

#include <algorithm>

#include "recurrence_days.h"
#include "recurrence_rule.h"
#include "tavik/integrations/calendar/ics_text.h"
#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

constexpr std::int64_t DAY = 86400;
// A wall-clock reading and its instant differ by the zone's offset, which
// a feed may write up to ±99:99 (a little over four days).
constexpr std::int64_t SLACK_DAYS = 5;
// A series with COUNT that began long before the window is counted period
// by period up to the window; past this many days looked at it is given
// up (it would have to have begun over a thousand years ago).
constexpr std::int64_t MAX_COUNTED_DAYS = 1'000'000;

enum class Step { Continue, Stop, Full };

// Where the series starts: its first day and time of day, the start's
// fields normalised first (an hour of 99 runs into later days).
struct SeriesStart {
  std::int64_t day = 0;
  std::int64_t time_of_day = 0;
  bool all_day = false;
  bool utc = false;
};

std::optional<SeriesStart> read_series_start(std::string_view start_value, std::string_view params) {
  const std::string_view value = base::trim_ascii_white(start_value);
  const auto fields = read_ics_datetime_fields(value);
  if (!fields) return std::nullopt;
  const auto reading = civil_to_unix(fields->year, fields->month, fields->day, fields->hour, fields->minute,
                                     fields->second);
  if (!reading) return std::nullopt;
  SeriesStart start;
  start.day = floor_div(*reading, DAY);
  start.time_of_day = *reading - start.day * DAY;
  start.all_day = fields->all_day;
  start.utc = is_utc_value(value, params);
  return start;
}

// The steps every offered occurrence goes through, in order: before the
// series' start, after UNTIL or the horizon, past COUNT, before the
// window, excluded or moved.
class Occurrences {
 public:
  Occurrences(const ExpansionInput& input, const SeriesStart& start, std::vector<std::int64_t>& out,
              std::size_t max_starts)
      : m_in(input), m_start(start), m_zone(input.start_params, input.context), m_out(out), m_max(max_starts) {
    m_duration = std::max<std::int64_t>(0, input.base.end_unix_seconds - input.base.start_unix_seconds);
  }

  void limit(std::optional<std::int64_t> count, std::optional<std::int64_t> until) {
    m_count = count;
    m_until = until;
  }
  void set_counted(std::int64_t counted) { m_counter = counted; }
  std::int64_t duration() const { return m_duration; }

  // The instant of the occurrence on a day at a time of day, in the
  // start's zone.
  std::optional<std::int64_t> start_at(std::int64_t day, std::int64_t time_of_day) const {
    const CivilDate date = civil_from_days(day);
    const std::int64_t t = time_of_day;
    const IcsDateTimeFields fields{date.year, date.month, date.day, t / 3600, t / 60 % 60, t % 60, m_start.all_day};
    return m_zone.instant_of(fields, m_start.utc, m_in.context);
  }

  Step offer(std::int64_t day, std::int64_t time_of_day) {
    const auto start = start_at(day, time_of_day);
    if (!start) return Step::Continue;
    if (*start < m_in.base.start_unix_seconds) return Step::Continue;
    if (m_until && *start > *m_until) return Step::Stop;
    if (*start > m_in.horizon) return Step::Stop;
    ++m_counter;
    if (m_count && m_counter > *m_count) return Step::Stop;
    return keep(*start) ? Step::Continue : Step::Full;
  }

  // Adds an instant that lands in the window and is neither excluded nor
  // moved; false when that would pass the cap (`capped`: RDATEs may
  // repeat the rule's instants, so they are counted after the merge).
  bool keep(std::int64_t start, bool capped = true) {
    if (start + m_duration < m_in.window_start || start > m_in.horizon) return true;
    if (std::find(m_in.excluded.begin(), m_in.excluded.end(), start) != m_in.excluded.end()) return true;
    if (m_in.moved.contains(start)) return true;
    if (capped && m_out.size() >= m_max) return false;
    m_out.push_back(start);
    return true;
  }

 private:
  const ExpansionInput& m_in;
  SeriesStart m_start;
  IcsZoneChoice m_zone;  // the start's zone, found once for every occurrence
  std::vector<std::int64_t>& m_out;
  std::size_t m_max;
  std::int64_t m_duration = 0;
  std::int64_t m_counter = 0;
  std::optional<std::int64_t> m_count;
  std::optional<std::int64_t> m_until;
};

// The occurrences of the periods before `first_period` (the series' start
// among them), or none when counting them would look at too many days.
std::optional<std::int64_t> count_before(const PeriodDays& periods, const RecurrenceRule& rule,
                                         const SeriesStart& start, std::int64_t first_period) {
  const std::int64_t key0 = periods.key_of(start.day);
  const std::int64_t step = rule.interval * periods.key_unit();  // first_period > 0 keeps this in range
  std::vector<std::int64_t> days;
  std::int64_t examined = 0;
  // The start is the first occurrence, whether the rule names it or not.
  std::int64_t counted = 1;
  const auto later = [&](std::int64_t key) {
    return periods.count_after(key, start.day, start.time_of_day, days, examined);
  };
  if (periods.counts_evenly()) {
    // The first period holds the occurrences after the start; every later
    // one passed over holds a full period's.
    counted += later(key0);
    counted += (first_period - 1) * periods.per_period();
    return counted;
  }
  for (std::int64_t n = 0; n < first_period; ++n) {
    counted += later(key0 + n * step);
    if (rule.count && counted >= *rule.count) return counted;
    if (examined > MAX_COUNTED_DAYS) return std::nullopt;
  }
  return counted;
}

Step expand_rule(Occurrences& run, const ExpansionInput& input, const RecurrenceRule& rule, const SeriesStart& start) {
  const PeriodDays periods(rule, start.day, start.time_of_day, start.all_day);
  const std::int64_t unit = periods.key_unit();
  const std::int64_t key0 = periods.key_of(start.day);
  const std::int64_t end = rule.until ? std::min(*rule.until, input.horizon) : input.horizon;
  const std::int64_t last_key = periods.key_of(floor_div(end, DAY) + SLACK_DAYS);
  if (last_key < key0) return run.offer(start.day, start.time_of_day);
  // Periods are numbered from the start's; n × interval never passes the
  // distance to the last period, so no product leaves 64 bits.
  const std::int64_t last_period = (last_key - key0) / unit / rule.interval;
  const std::int64_t jump_key = periods.key_of(floor_div(input.window_start - run.duration(), DAY) - SLACK_DAYS);
  const std::int64_t first_period = jump_key > key0 ? std::min((jump_key - key0) / unit / rule.interval, last_period) : 0;

  if (first_period == 0) {
    const Step step = run.offer(start.day, start.time_of_day);
    if (step != Step::Continue) return step;
  } else if (rule.count) {
    // Periods passed over without being offered still count toward COUNT.
    const auto counted = count_before(periods, rule, start, first_period);
    if (!counted) return Step::Stop;
    run.set_counted(*counted);
  }
  std::vector<std::int64_t> days;
  std::int64_t examined = 0;
  for (std::int64_t n = first_period; n <= last_period; ++n) {
    Step step = Step::Continue;
    periods.for_each_instance(key0 + n * rule.interval * unit, days, examined, [&](std::int64_t day, std::int64_t time) {
      // The start was offered on its own, and nothing before it counts.
      if (day < start.day || (day == start.day && time <= start.time_of_day)) return true;
      step = run.offer(day, time);
      return step == Step::Continue;
    });
    if (step != Step::Continue) return step;
  }
  return Step::Continue;
}

}  // namespace

Expansion expand_recurrence(const ExpansionInput& input, std::vector<std::int64_t>& starts, std::size_t max_starts) {
  const auto start = read_series_start(input.start_value, input.start_params);
  if (!start) return Expansion::AsWritten;
  const std::size_t first = starts.size();
  // Gathered up to one past the cap, so that a full window shows.
  Occurrences run(input, *start, starts, max_starts + 1);
  if (input.rule) {
    const RecurrenceRule rule = read_recurrence_rule(*input.rule, input.start_params, input.context);
    if (!rule.frequency || !rule.readable) return Expansion::AsWritten;
    run.limit(rule.count, rule.until);
    if (rule.count && *rule.count <= 0) {
      // COUNT=0 names no occurrence, not even the start.
    } else if (expand_rule(run, input, rule, *start) == Step::Full) {
      starts.resize(first + max_starts);
      return Expansion::Full;
    }
  } else if (!run.keep(input.base.start_unix_seconds)) {
    return Expansion::Full;
  }
  // RDATEs join the set whatever the rule's COUNT and UNTIL say.
  for (const std::int64_t added : input.added) run.keep(added, false);
  std::sort(starts.begin() + static_cast<std::ptrdiff_t>(first), starts.end());
  starts.erase(std::unique(starts.begin() + static_cast<std::ptrdiff_t>(first), starts.end()), starts.end());
  if (starts.size() - first > max_starts) {
    starts.resize(first + max_starts);
    return Expansion::Full;
  }
  return Expansion::Occurrences;
}

}  // namespace tavik::integrations

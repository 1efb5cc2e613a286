#include "tavik/integrations/calendar/ics_time.h"

#include <algorithm>

#include "tavik/integrations/calendar/ics_text.h"
#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

// a × b + c, or none when it leaves 64 bits.
std::optional<std::int64_t> multiply_add(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t product = 0;
  std::int64_t sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) return std::nullopt;
  return sum;
}

}  // namespace

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Month and year normalised first, then the day counted on from the 1st.
  const std::int64_t months = year * 12 + (month - 1);
  std::int64_t y = floor_div(months, 12);
  const std::int64_t m = months - y * 12 + 1;
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

int weekday_of_days(std::int64_t days) {
  std::int64_t w = (days + 4) % 7;
  if (w < 0) w += 7;
  return static_cast<int>(w);
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::int64_t second) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (year < -MAX_CIVIL_YEAR || year > MAX_CIVIL_YEAR) return std::nullopt;
  auto seconds = multiply_add(minute, 60, second);
  if (seconds) seconds = multiply_add(hour, 3600, *seconds);
  if (seconds) seconds = multiply_add(days_from_civil(year, month, day), 86400, *seconds);
  return seconds;
}

std::optional<std::int64_t> transition_instant(std::int64_t year, const TransitionRule& rule) {
  if (rule.month < 1 || rule.month > 12) return std::nullopt;
  // A year civil_to_unix refuses has no transition either.
  if (year < -MAX_CIVIL_YEAR || year > MAX_CIVIL_YEAR) return std::nullopt;
  if (rule.ordinal > 5) {
    // The sixth weekday of a month lies beyond day 31 in every month.
    return std::nullopt;
  }
  // Counted from the month's first day, which is reckoned once.
  const std::int64_t first = days_from_civil(year, rule.month, 1);
  std::int64_t day = 0;
  if (rule.ordinal >= 1) {
    day = 1 + ((rule.weekday - weekday_of_days(first)) % 7 + 7) % 7 + 7 * (rule.ordinal - 1);
  } else {
    const std::int64_t last = days_in_month(year, rule.month);
    const int last_weekday = weekday_of_days(first + last - 1);
    day = last - ((last_weekday - rule.weekday) % 7 + 7) % 7;
  }
  // A fifth weekday may run into the next month, but no further than a
  // day 31 would.
  if (day > 31) return std::nullopt;
  return (first + day - 1) * 86400 + rule.time_of_day;
}

namespace {

// The latest change of a zone written as dated changes at or before the
// reading, dated or from a rule's span.
std::optional<ZoneOnset> latest_change_at(const IcsZone& zone, std::int64_t year, std::int64_t reading) {
  std::optional<ZoneOnset> latest;
  const auto after = std::upper_bound(zone.onsets.begin(), zone.onsets.end(), reading,
                                      [](std::int64_t r, const ZoneOnset& onset) { return r < onset.reading; });
  if (after != zone.onsets.begin()) latest = *(after - 1);
  for (const ZoneRuleSpan& span : zone.rule_spans) {
    // A reading's own year, and the years around it for readings whose
    // fields ran over the year's end.
    for (std::int64_t y = year - 1; y <= year + 1; ++y) {
      const auto onset = transition_instant(y, span.rule);
      if (!onset || *onset > reading) continue;
      if (span.first_reading && *onset < *span.first_reading) continue;
      if (span.last_reading && *onset > *span.last_reading) continue;
      if (!latest || *onset >= latest->reading) latest = ZoneOnset{*onset, span.offset};
    }
  }
  return latest;
}

// Whether a reading falls in the local times a change to a larger offset
// skips: from the change's reading on, for as long as the offset grows.
bool skipped_by(std::int64_t reading, std::int64_t change_reading, std::int64_t before, std::int64_t after) {
  return after > before && reading >= change_reading && reading - change_reading < after - before;
}

// The offset of a zone written as dated changes: that of the latest change
// at or before the reading; a reading the change skips keeps the offset
// that held before it.
std::int64_t dated_offset_at(const IcsZone& zone, std::int64_t year, std::int64_t reading) {
  const std::int64_t first = zone.offset_before.value_or(zone.standard_offset);
  const auto latest = latest_change_at(zone, year, reading);
  if (!latest) return first;
  const auto previous = latest_change_at(zone, year, latest->reading - 1);
  const std::int64_t before = previous ? previous->offset : first;
  return skipped_by(reading, latest->reading, before, latest->offset) ? before : latest->offset;
}

}  // namespace

std::optional<DaylightPeriod> daylight_period(const IcsZone& zone, std::int64_t year) {
  if (!zone.daylight_offset || !zone.daylight_rule || !zone.standard_rule) return std::nullopt;
  const auto c = transition_instant(year, *zone.daylight_rule);
  const auto d = transition_instant(year, *zone.standard_rule);
  if (!c || !d) return std::nullopt;
  return DaylightPeriod{*c, *d};
}

std::int64_t offset_in_year(const IcsZone& zone, const std::optional<DaylightPeriod>& period, std::int64_t reading) {
  if (!period) return zone.standard_offset;
  const auto [c, d] = *period;
  const std::int64_t standard = zone.standard_offset;
  const std::int64_t daylight_offset = *zone.daylight_offset;
  // A local time the jump forward skips is read with the offset before the
  // jump, so it lands after it (02:30 in a 02:00 to 03:00 gap is 03:30).
  if (skipped_by(reading, c, standard, daylight_offset)) return standard;
  if (skipped_by(reading, d, daylight_offset, standard)) return daylight_offset;
  const bool daylight = c < d ? (c <= reading && reading < d) : (reading >= c || reading < d);
  return daylight ? daylight_offset : standard;
}

std::int64_t zone_offset_at(const IcsZone& zone, std::int64_t year, std::int64_t reading) {
  if (!zone.onsets.empty()) return dated_offset_at(zone, year, reading);
  return offset_in_year(zone, daylight_period(zone, year), reading);
}

namespace {

// A fixed-width field of a date-time: digits alone, as nearly every feed
// writes them, are read here; anything else goes by the general rule.
std::optional<std::int64_t> read_field(std::string_view value, std::size_t at, std::size_t width) {
  if (at + width <= value.size()) {
    std::int64_t number = 0;
    std::size_t i = 0;
    for (; i < width && value[at + i] >= '0' && value[at + i] <= '9'; ++i) {
      number = number * 10 + (value[at + i] - '0');
    }
    if (i == width) return number;
  }
  return parse_decimal_field(value, at, width);
}

}  // namespace

std::optional<IcsDateTimeFields> read_ics_datetime_fields(std::string_view value) {
  IcsDateTimeFields out;
  const auto year = read_field(value, 0, 4);
  const auto month = read_field(value, 4, 2);
  const auto day = read_field(value, 6, 2);
  if (value.size() == 8) {
    if (!year || !month || !day) return std::nullopt;
    out.year = *year;
    out.month = *month;
    out.day = *day;
    out.all_day = true;
    return out;
  }
  if (value.size() < 15 || value[8] != 'T') return std::nullopt;
  const auto hour = read_field(value, 9, 2);
  const auto minute = read_field(value, 11, 2);
  const auto second = read_field(value, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  out = {*year, *month, *day, *hour, *minute, *second, false};
  return out;
}

IcsZoneChoice::IcsZoneChoice(std::string_view params, const IcsTimeContext& context) {
  const auto tzid = find_tzid_param(params);
  if (!tzid) return;
  m_named = true;
  m_name = *tzid;
  // Zone names compare without their text escapes, as the table keeps
  // them.
  if (m_name.find('\\') != std::string_view::npos) m_unescaped_name = unescape_ics_text(m_name);
  if (context.zones != nullptr) {
    if (const auto zone = context.zones->find(name()); zone != context.zones->end()) m_feed_zone = &zone->second;
  }
}

std::optional<std::int64_t> IcsZoneChoice::instant_of(const IcsDateTimeFields& fields, bool utc,
                                                      const IcsTimeContext& context) const {
  const auto reading = civil_to_unix(fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second);
  if (!reading) return std::nullopt;
  // An all-day date is a UTC midnight whatever its parameters say.
  if (fields.all_day || utc) return reading;
  if (m_feed_zone != nullptr) {
    if (!m_feed_zone->onsets.empty()) return *reading - zone_offset_at(*m_feed_zone, fields.year, *reading);
    // A series asks for one year after another: its daylight period is
    // worked out once a year.
    if (!m_period_year || *m_period_year != fields.year) {
      m_period = daylight_period(*m_feed_zone, fields.year);
      m_period_year = fields.year;
    }
    return *reading - offset_in_year(*m_feed_zone, m_period, *reading);
  }
  if (m_named) {
    if (context.outside != nullptr) {
      if (auto instant = context.outside->instant_in(name(), fields.year, fields.month, fields.day, fields.hour,
                                                     fields.minute, fields.second)) {
        return instant;
      }
    }
    // A name no zone source knows: the reading as UTC.
    return reading;
  }
  if (context.outside != nullptr) {
    return context.outside->local_instant(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                          fields.second);
  }
  return reading;
}

std::optional<std::int64_t> instant_of_fields(const IcsDateTimeFields& fields, bool utc, std::string_view params,
                                              const IcsTimeContext& context) {
  if (fields.all_day || utc) return civil_to_unix(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                                                  fields.second);
  return IcsZoneChoice(params, context).instant_of(fields, utc, context);
}

bool is_utc_value(std::string_view trimmed_value, std::string_view params) {
  return (!trimmed_value.empty() && trimmed_value.back() == 'Z') || params.find("TZID=UTC") != std::string_view::npos;
}

std::optional<std::int64_t> parse_ics_datetime(std::string_view value, std::string_view params,
                                               const IcsTimeContext& context) {
  value = base::trim_ascii_white(value);
  const auto fields = read_ics_datetime_fields(value);
  if (!fields) return std::nullopt;
  return instant_of_fields(*fields, is_utc_value(value, params), params, context);
}

std::optional<std::int64_t> parse_ics_duration(std::string_view value) {
  // [sign] "P" then weeks, or days and/or "T" with hours, minutes, seconds,
  // each unit at most once and in that order.
  constexpr std::int64_t LIMIT = 1'000'000LL * 366 * 86400;
  value = base::trim_ascii_white(value);
  std::int64_t sign = 1;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    sign = value.front() == '-' ? -1 : 1;
    value.remove_prefix(1);
  }
  if (value.empty() || value.front() != 'P') return std::nullopt;
  value.remove_prefix(1);
  static constexpr std::string_view UNITS = "WDTHMS";
  static constexpr std::int64_t SECONDS[] = {604800, 86400, 0, 3600, 60, 1};
  std::size_t next_unit = 0;
  bool in_time = false;
  bool any = false;
  bool time_part = false;  // "T" must be followed by hours, minutes or seconds
  std::int64_t total = 0;
  while (!value.empty()) {
    if (value.front() == 'T') {
      if (in_time || next_unit > 2) return std::nullopt;
      in_time = true;
      next_unit = 3;
      value.remove_prefix(1);
      continue;
    }
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    if (digits == 0 || digits == value.size()) return std::nullopt;
    const auto number = parse_signed_decimal(value.substr(0, digits));
    const std::size_t unit = UNITS.find(value[digits], next_unit);
    if (!number || unit == std::string_view::npos || unit == 2 || (unit >= 3) != in_time) return std::nullopt;
    if (*number > LIMIT / SECONDS[unit]) return std::nullopt;
    total += *number * SECONDS[unit];  // each term and the sum stay below 6 × LIMIT
    if (total > LIMIT) return std::nullopt;
    next_unit = unit + 1;
    any = true;
    time_part = time_part || unit >= 3;
    value.remove_prefix(digits + 1);
  }
  if (!any || (in_time && !time_part)) return std::nullopt;
  return sign * total;
}

}  // namespace tavik::integrations

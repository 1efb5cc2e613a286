#pragma once
// Dates, date-times and time zones of an iCalendar feed. Instants are signed
// Unix seconds; a "wall-clock reading" is a local date and time counted with
// the same arithmetic as if it were UTC, which an offset turns into an
// instant.
//
// Zones come first from the feed's own VTIMEZONE blocks (the zone table);
// a TZID the feed does not define goes to the system's zone database
// through ICU (IANA names, and the Windows names ICU maps), and a floating
// time (no TZID, no "Z") is read in the local zone. Only a name nobody
// knows falls back to UTC.
//
// Thread contract: the free functions are pure and may be called from any
// thread; an OutsideZones belongs to one thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::integrations {

struct TransitionRule {
  std::int64_t month = 0;    // 1 = January
  std::int64_t ordinal = 1;  // 1 = first ...; 0 or below = last
  int weekday = 0;           // 0 = Sunday
  std::int64_t time_of_day = 0;
};

// One dated change of a zone's offset: from `reading` (a wall-clock
// reading in the time that held before it) on, local time is `offset`
// seconds ahead of UTC.
struct ZoneOnset {
  std::int64_t reading = 0;
  std::int64_t offset = 0;
  bool operator==(const ZoneOnset&) const = default;
};

// A yearly rule of a zone that also has dated changes: its onsets count
// from its own first one (DTSTART) up to its last (UNTIL).
struct ZoneRuleSpan {
  TransitionRule rule;
  std::int64_t offset = 0;
  std::optional<std::int64_t> first_reading;
  std::optional<std::int64_t> last_reading;
};

struct IcsZone {
  std::int64_t standard_offset = 0;  // seconds local time is ahead of UTC
  std::optional<std::int64_t> daylight_offset;
  std::optional<TransitionRule> standard_rule;
  std::optional<TransitionRule> daylight_rule;
  // Zones written as dated changes (sub-blocks without a rule, RDATE lists,
  // as older exports write history): the offset is that of the latest
  // change at or before the reading, the yearly rules' onsets included.
  // Empty for a zone of rules only, which the two rules above describe.
  std::vector<ZoneOnset> onsets;  // ascending readings
  std::vector<ZoneRuleSpan> rule_spans;
  // The offset before the first change: that of the earliest dated
  // STANDARD block (its TZOFFSETTO); the standard offset when none is.
  std::optional<std::int64_t> offset_before;
};

using IcsZoneTable = std::map<std::string, IcsZone, std::less<>>;

// The zones of the feed's VTIMEZONE blocks, by TZID text with its text
// escapes removed ("\," as ","); a TZID parameter is looked up the same
// way.
IcsZoneTable read_ics_zones(std::string_view unfolded);

// Years beyond this, either way, have no instant here (their seconds would
// not fit in 64 bits); the calendar arithmetic is exact within it.
inline constexpr std::int64_t MAX_CIVIL_YEAR = 1'000'000'000;

// a / b rounded toward negative infinity (b > 0): the day of an instant,
// the year of a month count.
std::int64_t floor_div(std::int64_t a, std::int64_t b);

// Days since 1970-01-01 of a proleptic Gregorian date (any day number is
// counted on, so day 32 of January is February 1st). The year must lie
// within MAX_CIVIL_YEAR and month and day within ±10^9 of their range;
// civil_to_unix checks that for values it does not know.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
struct CivilDate {
  std::int64_t year = 1970;
  std::int64_t month = 1;
  std::int64_t day = 1;
};
CivilDate civil_from_days(std::int64_t days);
int weekday_of_days(std::int64_t days);  // 0 = Sunday
std::int64_t days_in_month(std::int64_t year, std::int64_t month);

// None unless 1 <= month <= 12 and 1 <= day <= 31; the other fields are
// not range-limited, but a year beyond MAX_CIVIL_YEAR or a sum that does
// not fit in 64 bits has no instant either.
std::optional<std::int64_t> civil_to_unix(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                          std::int64_t minute, std::int64_t second);

// The offset of a wall-clock reading: a repeated hour counts as the time
// before the change (its first pass); a reading a change to a larger
// offset skips keeps the offset before the change, so it lands after the
// jump.
std::int64_t zone_offset_at(const IcsZone& zone, std::int64_t year, std::int64_t reading);

// For a zone of yearly rules: the wall-clock readings where daylight time
// begins (`start`) and standard time returns (`end`) in a year; none when
// the zone keeps standard time. offset_in_year gives the offset of a
// reading of that year from it, as zone_offset_at does.
struct DaylightPeriod {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
std::optional<DaylightPeriod> daylight_period(const IcsZone& zone, std::int64_t year);
std::int64_t offset_in_year(const IcsZone& zone, const std::optional<DaylightPeriod>& period, std::int64_t reading);
std::optional<std::int64_t> transition_instant(std::int64_t year, const TransitionRule& rule);

// Zones outside the feed, through ICU. Calendars are kept per name, and
// the instants of the readings asked of each are remembered.
class OutsideZones {
 public:
  // `local_zone`: the zone of floating times; empty means the system's
  // own (TZ, then /etc/localtime).
  explicit OutsideZones(std::string local_zone = {});
  ~OutsideZones();
  OutsideZones(const OutsideZones&) = delete;
  OutsideZones& operator=(const OutsideZones&) = delete;

  // The instant of a wall-clock reading in the named zone; none when ICU
  // knows no zone of that name. A repeated hour reads as its first pass;
  // a skipped one with the offset before the jump.
  std::optional<std::int64_t> instant_in(std::string_view zone, std::int64_t year, std::int64_t month,
                                         std::int64_t day, std::int64_t hour, std::int64_t minute,
                                         std::int64_t second);
  // The same in the local zone (UTC when even that cannot be resolved).
  std::int64_t local_instant(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                             std::int64_t minute, std::int64_t second);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// What a date-time is read against.
struct IcsTimeContext {
  const IcsZoneTable* zones = nullptr;
  OutsideZones* outside = nullptr;  // null: undefined TZIDs and floating times read as UTC
};

// A DATE (8 characters: a UTC midnight) or DATE-TIME value with the line's
// parameter text; none when it does not read.
std::optional<std::int64_t> parse_ics_datetime(std::string_view value, std::string_view params,
                                               const IcsTimeContext& context);

// The fixed-width fields of a date-time value after trimming: 8 characters
// give a date (time fields 0, all_day set); 15 or more with "T" ninth give
// date and time. None for anything else or a field that does not read.
struct IcsDateTimeFields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool all_day = false;
};
std::optional<IcsDateTimeFields> read_ics_datetime_fields(std::string_view trimmed_value);

// The instant of read fields: a date is a UTC midnight; `utc` (a "Z" or
// "TZID=UTC") reads the time as UTC; otherwise the TZID of `params`, or
// the local zone for a floating time. None when the date is out of range.
std::optional<std::int64_t> instant_of_fields(const IcsDateTimeFields& fields, bool utc, std::string_view params,
                                              const IcsTimeContext& context);

// The zone a date-time's parameters name, found once for the many
// readings of one series: a zone of the feed, else a name for the
// system's database; neither for a floating time. Holds views into the
// parameter text and the context's table, which must outlive it.
class IcsZoneChoice {
 public:
  IcsZoneChoice(std::string_view params, const IcsTimeContext& context);

  // As instant_of_fields with the parameters this choice was made for.
  // Not for two threads at once: it keeps the last year's daylight period.
  std::optional<std::int64_t> instant_of(const IcsDateTimeFields& fields, bool utc,
                                         const IcsTimeContext& context) const;

 private:
  std::string_view name() const { return m_unescaped_name.empty() ? m_name : std::string_view(m_unescaped_name); }

  const IcsZone* m_feed_zone = nullptr;
  bool m_named = false;           // a TZID was given
  std::string_view m_name;        // the TZID as written, quotes removed
  std::string m_unescaped_name;   // the TZID without text escapes, when it had any
  mutable std::optional<std::int64_t> m_period_year;
  mutable std::optional<DaylightPeriod> m_period;
};

// Whether a trimmed DATE-TIME value is read as UTC: it ends with "Z" or
// the parameters say "TZID=UTC".
bool is_utc_value(std::string_view trimmed_value, std::string_view params);

// A DURATION value ("PT1H30M", "P1D", "-P2W", "PT86400S") in seconds; none
// when it does not read or lies beyond a million years.
std::optional<std::int64_t> parse_ics_duration(std::string_view value);

}  // namespace tavik::integrations

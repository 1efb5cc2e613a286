#include "tavik/integrations/calendar/ics_time.h"

#include "tavik/integrations/calendar/ics_text.h"

namespace tavik::integrations {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::optional<std::int64_t> field(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  return parse_signed_decimal(text.substr(at, width));
}

// One sub-block's scratch while the zone table is read.
struct Scratch {
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> month;
  std::optional<BydayEntry> day;
  std::int64_t time_of_day = 0;
};

struct Slot {
  std::optional<std::int64_t> offset;
  std::optional<TransitionRule> rule;
};

std::optional<std::int64_t> read_utc_offset(std::string_view value) {
  value = trim_blanks(value);
  std::int64_t sign = 1;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    sign = value.front() == '-' ? -1 : 1;
    value.remove_prefix(1);
  }
  const auto hours = field(value, 0, 2);
  const auto minutes = field(value, 2, 2);
  if (!hours || !minutes) return std::nullopt;
  return (*hours * 3600 + *minutes * 60) * sign;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Month and year normalised first, then the day counted on from the 1st.
  const std::int64_t months = year * 12 + (month - 1);
  std::int64_t y = floor_divide(months, 12);
  const std::int64_t m = months - y * 12 + 1;
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_divide(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + (day - 1);
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_divide(z, 146097);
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
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> transition_instant(std::int64_t year, const TransitionRule& rule) {
  if (rule.month < 1 || rule.month > 12) return std::nullopt;
  std::int64_t day = 0;
  if (rule.ordinal >= 1) {
    const int first = weekday_of_days(days_from_civil(year, rule.month, 1));
    day = 1 + ((rule.weekday - first) % 7 + 7) % 7 + 7 * (rule.ordinal - 1);
  } else {
    const std::int64_t last = days_in_month(year, rule.month);
    const int last_weekday = weekday_of_days(days_from_civil(year, rule.month, last));
    day = last - ((last_weekday - rule.weekday) % 7 + 7) % 7;
  }
  const auto midnight = civil_to_unix(year, rule.month, day, 0, 0, 0);
  if (!midnight) return std::nullopt;
  return *midnight + rule.time_of_day;
}

std::int64_t zone_offset_at(const IcsZone& zone, std::int64_t year, std::int64_t reading) {
  if (!zone.daylight_offset || !zone.daylight_rule || !zone.standard_rule) return zone.standard_offset;
  const auto c = transition_instant(year, *zone.daylight_rule);
  const auto d = transition_instant(year, *zone.standard_rule);
  if (!c || !d) return zone.standard_offset;
  const bool daylight = *c < *d ? (*c <= reading && reading < *d) : (reading >= *c || reading < *d);
  return daylight ? *zone.daylight_offset : zone.standard_offset;
}

IcsZoneTable read_ics_zones(std::string_view unfolded) {
  IcsZoneTable table;
  enum class Block { None, Standard, Daylight };
  bool zone_open = false;
  std::optional<std::string> tzid;
  Block block = Block::None;
  Scratch scratch;
  Slot standard;
  Slot daylight;
  for_each_ics_line(unfolded, [&](std::string_view line) {
    if (line == "BEGIN:VTIMEZONE") {
      zone_open = true;
      tzid.reset();
      standard = {};
      daylight = {};
      return;
    }
    if (line == "BEGIN:STANDARD" || line == "BEGIN:DAYLIGHT") {
      block = line == "BEGIN:STANDARD" ? Block::Standard : Block::Daylight;
      scratch = {};
      return;
    }
    if (line == "END:STANDARD" || line == "END:DAYLIGHT") {
      if (block == Block::None) return;
      Slot& slot = block == Block::Standard ? standard : daylight;
      slot.offset = scratch.offset;
      slot.rule.reset();
      if (scratch.month && scratch.day) {
        slot.rule = TransitionRule{*scratch.month, scratch.day->ordinal, scratch.day->weekday, scratch.time_of_day};
      }
      block = Block::None;
      return;
    }
    if (line == "END:VTIMEZONE") {
      zone_open = false;
      if (tzid && standard.offset) {
        table.insert_or_assign(*tzid, IcsZone{*standard.offset, daylight.offset, standard.rule, daylight.rule});
      }
      return;
    }
    if (!zone_open) return;
    const auto content = split_content_line(line);
    if (!content) return;
    if (block == Block::None) {
      if (content->name == "TZID") tzid = std::string(content->value);
      return;
    }
    if (content->name == "TZOFFSETTO") {
      scratch.offset = read_utc_offset(content->value);
    } else if (content->name == "DTSTART") {
      const std::string_view value = trim_blanks(content->value);
      if (value.size() >= 15 && value[8] == 'T') {
        scratch.time_of_day =
            field(value, 9, 2).value_or(0) * 3600 + field(value, 11, 2).value_or(0) * 60 + field(value, 13, 2).value_or(0);
      }
    } else if (content->name == "RRULE") {
      std::string_view rest = content->value;
      while (true) {
        const std::size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        if (piece.starts_with("BYMONTH=")) {
          scratch.month = parse_signed_decimal(piece.substr(8));
        } else if (piece.starts_with("BYDAY=")) {
          if (auto entry = parse_byday_entry(piece.substr(6))) scratch.day = entry;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  });
  return table;
}

std::optional<IcsDateTimeFields> read_ics_datetime_fields(std::string_view value) {
  IcsDateTimeFields out;
  const auto year = field(value, 0, 4);
  const auto month = field(value, 4, 2);
  const auto day = field(value, 6, 2);
  if (value.size() == 8) {
    if (!year || !month || !day) return std::nullopt;
    out.year = *year;
    out.month = *month;
    out.day = *day;
    out.all_day = true;
    return out;
  }
  if (value.size() < 15 || value[8] != 'T') return std::nullopt;
  const auto hour = field(value, 9, 2);
  const auto minute = field(value, 11, 2);
  const auto second = field(value, 13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  out = {*year, *month, *day, *hour, *minute, *second, false};
  return out;
}

std::optional<std::int64_t> instant_of_fields(const IcsDateTimeFields& fields, bool utc, std::string_view params,
                                              const IcsTimeContext& context) {
  const auto reading = civil_to_unix(fields.year, fields.month, fields.day, fields.hour, fields.minute, fields.second);
  if (!reading) return std::nullopt;
  // An all-day date is a UTC midnight whatever its parameters say.
  if (fields.all_day || utc) return reading;
  if (const auto tzid = find_tzid_param(params)) {
    if (context.zones != nullptr) {
      if (const auto zone = context.zones->find(*tzid); zone != context.zones->end()) {
        return *reading - zone_offset_at(zone->second, fields.year, *reading);
      }
    }
    if (context.outside != nullptr) {
      if (auto instant = context.outside->instant_in(*tzid, fields.year, fields.month, fields.day, fields.hour,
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

std::optional<std::int64_t> parse_ics_datetime(std::string_view value, std::string_view params,
                                               const IcsTimeContext& context) {
  value = trim_blanks(value);
  const auto fields = read_ics_datetime_fields(value);
  if (!fields) return std::nullopt;
  const bool utc = value.back() == 'Z' || params.find("TZID=UTC") != std::string_view::npos;
  return instant_of_fields(*fields, utc, params, context);
}

}  // namespace tavik::integrations

#include "recurrence_rule.h"

#include <iterator>

#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

// The numeric BY-parts and their ranges, low..high; a range that reaches
// below zero (counting from the end) holds no zero.
struct NumberPart {
  std::string_view key;
  std::vector<int> RecurrenceRule::*values;
  std::int64_t low;
  std::int64_t high;
};

constexpr NumberPart NUMBER_PARTS[] = {
    {"BYMONTHDAY", &RecurrenceRule::by_month_day, -31, 31}, {"BYMONTH", &RecurrenceRule::by_month, 1, 12},
    {"BYYEARDAY", &RecurrenceRule::by_year_day, -366, 366}, {"BYWEEKNO", &RecurrenceRule::by_week_no, -53, 53},
    {"BYSETPOS", &RecurrenceRule::by_set_pos, -366, 366},   {"BYHOUR", &RecurrenceRule::by_hour, 0, 23},
    {"BYMINUTE", &RecurrenceRule::by_minute, 0, 59},        {"BYSECOND", &RecurrenceRule::by_second, 0, 60},
};

// The entries of a number list that lie in the part's range.
std::vector<int> read_number_list(std::string_view list, const NumberPart& part) {
  std::vector<int> values;
  for_each_piece(list, ',', [&](std::string_view piece) {
    const auto value = parse_signed_decimal(base::trim_ascii_white(piece));
    if (!value || *value < part.low || *value > part.high || (*value == 0 && part.low < 0)) return;
    values.push_back(static_cast<int>(*value));
  });
  return values;
}

std::optional<Frequency> read_frequency(std::string_view value) {
  if (ics_name_is(value, "DAILY")) return Frequency::Daily;
  if (ics_name_is(value, "WEEKLY")) return Frequency::Weekly;
  if (ics_name_is(value, "MONTHLY")) return Frequency::Monthly;
  if (ics_name_is(value, "YEARLY")) return Frequency::Yearly;
  return std::nullopt;
}

// Entries that do not read, or whose ordinal lies outside ±1..53, are left
// out; with none left the rule goes by its start's weekday.
std::vector<BydayEntry> read_weekdays(std::string_view list) {
  std::vector<BydayEntry> entries;
  for_each_piece(list, ',', [&](std::string_view text) {
    const auto entry = parse_byday_entry(text);
    if (entry && (!entry->has_ordinal || (entry->ordinal != 0 && entry->ordinal >= -53 && entry->ordinal <= 53))) {
      entries.push_back(*entry);
    }
  });
  return entries;
}

}  // namespace

RecurrenceRule read_recurrence_rule(std::string_view rule, std::string_view start_params,
                                    const IcsTimeContext& context) {
  RecurrenceRule recur;
  bool given[std::size(NUMBER_PARTS)] = {};
  for_each_rule_part(rule, [&](std::string_view key, std::string_view value) {
    if (ics_name_is(key, "FREQ")) {
      recur.frequency = read_frequency(value);
    } else if (ics_name_is(key, "COUNT")) {
      recur.count = parse_signed_decimal(value);
    } else if (ics_name_is(key, "UNTIL")) {
      recur.until = parse_ics_datetime(value, start_params, context);
    } else if (ics_name_is(key, "INTERVAL")) {
      const auto interval = parse_signed_decimal(value);
      recur.interval = interval && *interval >= 2 ? *interval : 1;
    } else if (ics_name_is(key, "WKST")) {
      recur.week_start = parse_weekday_name(base::trim_ascii_white(value)).value_or(1);
    } else if (ics_name_is(key, "BYDAY")) {
      recur.by_day = read_weekdays(value);
    }
    for (std::size_t i = 0; i < std::size(NUMBER_PARTS); ++i) {
      if (!ics_name_is(key, NUMBER_PARTS[i].key)) continue;
      recur.*NUMBER_PARTS[i].values = read_number_list(value, NUMBER_PARTS[i]);
      given[i] = true;
    }
  });
  // A numeric part given with nothing in its range makes the rule unreadable.
  for (std::size_t i = 0; i < std::size(NUMBER_PARTS); ++i) {
    if (given[i] && (recur.*NUMBER_PARTS[i].values).empty()) recur.readable = false;
  }
  return recur;
}

}  // namespace tavik::integrations

#include "recurrence_rule.h"

#include <iterator>

#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

// The numeric BY-parts: their range is ±1..limit, or 1..limit unsigned.
struct NumberPart {
  std::string_view key;
  std::vector<int> RecurrenceRule::*values;
  std::int64_t limit;
  bool signed_values;
};

constexpr NumberPart NUMBER_PARTS[] = {
    {"BYMONTHDAY", &RecurrenceRule::by_month_day, 31, true}, {"BYMONTH", &RecurrenceRule::by_month, 12, false},
    {"BYYEARDAY", &RecurrenceRule::by_year_day, 366, true},  {"BYWEEKNO", &RecurrenceRule::by_week_no, 53, true},
    {"BYSETPOS", &RecurrenceRule::by_set_pos, 366, true},
};

// The entries of a number list that lie in the part's range.
std::vector<int> read_number_list(std::string_view list, const NumberPart& part) {
  std::vector<int> values;
  for_each_piece(list, ',', [&](std::string_view piece) {
    const auto value = parse_signed_decimal(base::trim_ascii_white(piece));
    if (!value || *value == 0 || *value > part.limit || *value < (part.signed_values ? -part.limit : 1)) return;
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

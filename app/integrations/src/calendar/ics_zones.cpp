// The zone table of a feed: its VTIMEZONE blocks read into offsets, the
// yearly rules of standard and daylight time and, for zones written as
// dated changes, the list of those changes.

#include <algorithm>

#include "tavik/integrations/calendar/ics_text.h"
#include "tavik/integrations/calendar/ics_time.h"
#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

std::optional<std::int64_t> read_utc_offset(std::string_view value) {
  value = base::trim_ascii_white(value);
  std::int64_t sign = 1;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    sign = value.front() == '-' ? -1 : 1;
    value.remove_prefix(1);
  }
  const auto hours = parse_decimal_field(value, 0, 2);
  const auto minutes = parse_decimal_field(value, 2, 2);
  if (!hours || !minutes) return std::nullopt;
  return (*hours * 3600 + *minutes * 60) * sign;
}

// The wall-clock reading of a DATE-TIME value written in the zone's own
// local time; none for anything else.
std::optional<std::int64_t> local_reading(std::string_view value) {
  const auto fields = read_ics_datetime_fields(base::trim_ascii_white(value));
  if (!fields || fields->all_day) return std::nullopt;
  return civil_to_unix(fields->year, fields->month, fields->day, fields->hour, fields->minute, fields->second);
}

// One STANDARD or DAYLIGHT sub-block as read.
struct SubBlock {
  bool standard = false;
  std::optional<std::int64_t> offset_to;
  std::optional<std::int64_t> offset_from;
  std::optional<std::int64_t> month;
  std::optional<BydayEntry> day;
  std::int64_t time_of_day = 0;
  std::optional<std::int64_t> start_reading;  // DTSTART, date and time
  std::vector<std::int64_t> rdates;
  bool has_rrule = false;
  std::optional<std::string> until;  // the RRULE's UNTIL value

  std::optional<TransitionRule> rule() const {
    if (!month || !day) return std::nullopt;
    return TransitionRule{*month, day->ordinal, day->weekday, time_of_day};
  }

  // UNTIL as a reading in the local time before the change: a UTC value
  // is moved by the offset it changes from.
  std::optional<std::int64_t> until_reading() const {
    if (!until) return std::nullopt;
    const std::string_view value = base::trim_ascii_white(*until);
    auto reading = local_reading(value);
    if (reading && value.back() == 'Z') *reading += offset_from.value_or(0);
    return reading;
  }

  void read_rule(std::string_view value) {
    has_rrule = true;
    for_each_rule_part(value, [&](std::string_view key, std::string_view text) {
      if (ics_name_is(key, "BYMONTH")) {
        month = parse_signed_decimal(text);
      } else if (ics_name_is(key, "BYDAY")) {
        if (auto entry = parse_byday_entry(text)) day = entry;
      } else if (ics_name_is(key, "UNTIL")) {
        until = std::string(text);
      }
    });
  }
};

struct Slot {
  std::optional<std::int64_t> offset;
  std::optional<TransitionRule> rule;
};

// The dated changes of a zone, when it is written that way: a sub-block
// without a rule or with RDATE lists makes it so.
void add_dated_changes(IcsZone& zone, const std::vector<SubBlock>& blocks) {
  const bool dated = std::any_of(blocks.begin(), blocks.end(), [](const SubBlock& b) {
    return b.offset_to && ((!b.has_rrule && b.start_reading) || !b.rdates.empty());
  });
  if (!dated) return;
  // Before the first change the zone says nothing of its time; common
  // readers take standard time, that of the earliest STANDARD block (the
  // first change's TZOFFSETFROM would put a zone that begins with the end
  // of daylight time an hour off all year).
  std::optional<std::int64_t> earliest_standard;
  for (const SubBlock& block : blocks) {
    if (!block.offset_to) continue;
    std::vector<std::int64_t> readings = block.rdates;
    if (block.start_reading) readings.push_back(*block.start_reading);
    for (const std::int64_t reading : readings) {
      zone.onsets.push_back({reading, *block.offset_to});
      if (block.standard && (!earliest_standard || reading < *earliest_standard)) {
        earliest_standard = reading;
        zone.offset_before = block.offset_to;
      }
    }
    if (const auto rule = block.rule()) {
      zone.rule_spans.push_back({*rule, *block.offset_to, block.start_reading, block.until_reading()});
    }
  }
  std::stable_sort(zone.onsets.begin(), zone.onsets.end(),
                   [](const ZoneOnset& a, const ZoneOnset& b) { return a.reading < b.reading; });
}

}  // namespace

IcsZoneTable read_ics_zones(std::string_view unfolded) {
  IcsZoneTable table;
  enum class Block { None, Standard, Daylight };
  bool zone_open = false;
  std::optional<std::string> tzid;
  Block block = Block::None;
  SubBlock scratch;
  Slot standard;
  Slot daylight;
  std::vector<SubBlock> blocks;
  // A line of an open zone that marks no component: its TZID, or a
  // property of the open sub-block.
  const auto read_zone_line = [&](std::string_view line) {
    const auto content = split_content_line(line);
    if (!content) return;
    if (block == Block::None) {
      // Stored without text escapes: Outlook escapes the commas of a
      // zone's own TZID ("Bangkok\, Hanoi") but not of the names events
      // give it.
      if (ics_name_is(content->name, "TZID")) tzid = unescape_ics_text(content->value);
      return;
    }
    if (ics_name_is(content->name, "TZOFFSETTO")) {
      scratch.offset_to = read_utc_offset(content->value);
    } else if (ics_name_is(content->name, "TZOFFSETFROM")) {
      scratch.offset_from = read_utc_offset(content->value);
    } else if (ics_name_is(content->name, "DTSTART")) {
      const std::string_view value = base::trim_ascii_white(content->value);
      if (value.size() >= 15 && value[8] == 'T') {
        scratch.time_of_day = parse_decimal_field(value, 9, 2).value_or(0) * 3600 +
                              parse_decimal_field(value, 11, 2).value_or(0) * 60 +
                              parse_decimal_field(value, 13, 2).value_or(0);
      }
      scratch.start_reading = local_reading(value);
    } else if (ics_name_is(content->name, "RRULE")) {
      scratch.read_rule(content->value);
    } else if (ics_name_is(content->name, "RDATE")) {
      for_each_piece(content->value, ',', [&](std::string_view piece) {
        // A PERIOD value's change happens at its start.
        if (const auto reading = local_reading(piece.substr(0, piece.find('/')))) scratch.rdates.push_back(*reading);
      });
    }
  };
  for_each_ics_line(unfolded, [&](std::string_view line) {
    if (!may_mark_component(line)) {
      if (zone_open) read_zone_line(line);
      return;
    }
    if (is_component_marker(line, "BEGIN", "VTIMEZONE")) {
      zone_open = true;
      tzid.reset();
      standard = {};
      daylight = {};
      blocks.clear();
      return;
    }
    if (is_component_marker(line, "BEGIN", "STANDARD") || is_component_marker(line, "BEGIN", "DAYLIGHT")) {
      block = is_component_marker(line, "BEGIN", "STANDARD") ? Block::Standard : Block::Daylight;
      scratch = {};
      return;
    }
    if (is_component_marker(line, "END", "STANDARD") || is_component_marker(line, "END", "DAYLIGHT")) {
      if (block == Block::None) return;
      Slot& slot = block == Block::Standard ? standard : daylight;
      slot.offset = scratch.offset_to;
      slot.rule = scratch.rule();
      scratch.standard = block == Block::Standard;
      blocks.push_back(std::move(scratch));
      scratch = {};
      block = Block::None;
      return;
    }
    if (is_component_marker(line, "END", "VTIMEZONE")) {
      zone_open = false;
      if (tzid && standard.offset) {
        IcsZone zone{*standard.offset, daylight.offset, standard.rule, daylight.rule, {}, {}, {}};
        add_dated_changes(zone, blocks);
        table.insert_or_assign(*tzid, std::move(zone));
      }
      return;
    }
    if (zone_open) read_zone_line(line);
  });
  return table;
}

}  // namespace tavik::integrations

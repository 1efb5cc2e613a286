#include "tavik/integrations/calendar/ics_feed.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <map>
#include <optional>
#include <set>

#include "recurrence.h"
#include "tavik/base/siphash.h"
#include "tavik/integrations/calendar/ics_text.h"
#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

struct PendingEvent {
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<std::int64_t> duration;  // DURATION, used when DTEND is absent
  std::optional<std::int64_t> recurrence_id;
  std::vector<std::int64_t> excluded;
  std::vector<std::int64_t> added;
  std::vector<commands::CalendarAttendee> attendees;
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::optional<std::string> location;
  std::optional<std::string> description;
  // Views into the unfolded text, which outlives every pending event.
  std::optional<std::pair<std::string_view, std::string_view>> start_text;
  std::optional<std::string_view> rule;
  bool cancelled = false;
  int nested = 0;  // depth of components open inside the event
};

commands::CalendarAttendee read_attendee(const ContentLine& line) {
  commands::CalendarAttendee attendee;
  if (const auto name = find_param(line.params, "CN")) attendee.display_name = std::string(*name);
  if (line.value.starts_with("mailto:")) attendee.email = std::string(line.value.substr(7));
  return attendee;
}

// The instants of an EXDATE or RDATE list; a PERIOD value counts by its
// start.
void read_instants(const ContentLine& line, const IcsTimeContext& context, std::vector<std::int64_t>& out) {
  for_each_piece(line.value, ',', [&](std::string_view piece) {
    if (auto at = parse_ics_datetime(piece.substr(0, piece.find('/')), line.params, context)) out.push_back(*at);
  });
}

void read_property(PendingEvent& event, const ContentLine& line, const IcsTimeContext& context) {
  const std::string_view name = line.name;
  if (ics_name_is(name, "UID")) {
    event.uid = std::string(line.value);
  } else if (ics_name_is(name, "DTSTART")) {
    event.start = parse_ics_datetime(line.value, line.params, context);
    event.start_text.emplace(line.value, line.params);
  } else if (ics_name_is(name, "DTEND")) {
    event.end = parse_ics_datetime(line.value, line.params, context);
  } else if (ics_name_is(name, "DURATION")) {
    event.duration = parse_ics_duration(line.value);
  } else if (ics_name_is(name, "RRULE")) {
    event.rule = line.value;
  } else if (ics_name_is(name, "RECURRENCE-ID")) {
    event.recurrence_id = parse_ics_datetime(line.value, line.params, context);
  } else if (ics_name_is(name, "EXDATE")) {
    read_instants(line, context, event.excluded);
  } else if (ics_name_is(name, "RDATE")) {
    read_instants(line, context, event.added);
  } else if (ics_name_is(name, "STATUS")) {
    event.cancelled = ics_name_is(base::trim_ascii_white(line.value), "CANCELLED");
  } else if (ics_name_is(name, "SUMMARY")) {
    event.summary = unescape_ics_text(line.value);
  } else if (ics_name_is(name, "LOCATION")) {
    event.location = unescape_ics_text(line.value);
  } else if (ics_name_is(name, "DESCRIPTION")) {
    event.description = unescape_ics_text(line.value);
  } else if (ics_name_is(name, "ATTENDEE")) {
    event.attendees.push_back(read_attendee(line));
  }
}

// Whether a line opens or closes a component: "BEGIN:" or "END:" in any
// case.
bool opens_component(std::string_view line) { return line.size() > 6 && line[5] == ':' && ics_name_is(line.substr(0, 5), "BEGIN"); }
bool closes_component(std::string_view line) { return line.size() > 4 && line[3] == ':' && ics_name_is(line.substr(0, 3), "END"); }

}  // namespace

namespace {

// Sixteen lower-case hex digits of the hash, written over `text`: an
// occurrence's id copied from its event already has the room.
void write_hex_digest(std::uint64_t value, std::string& text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  text.resize(16);
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = DIGITS[value & 0xF];
}

std::string hex_digest(std::uint64_t value) {
  std::string text;
  write_hex_digest(value, text);
  return text;
}

// The ids of an event's occurrences hash the same bytes as event_id_hash
// over "<uid>@<start>": the hasher holds the part before the start, which
// all of them share, and each id adds its own start.
base::SipHasher13 occurrence_prefix(std::string_view subscription_id, std::string_view uid) {
  base::SipHasher13 hasher(0, 0);
  hasher.write(subscription_id);
  hasher.write_u8(0xFF);
  hasher.write(uid);
  hasher.write(std::string_view("@"));
  return hasher;
}

void write_occurrence_id(base::SipHasher13 prefix, std::int64_t start, std::string& id) {
  char digits[24];
  const auto written = std::to_chars(std::begin(digits), std::end(digits), start);
  prefix.write(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  prefix.write_u8(0xFF);
  write_hex_digest(prefix.finish(), id);
}

// The events of a feed as most write them, to size their list once.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

}  // namespace

std::string event_id_hash(std::string_view subscription_id, std::string_view key) {
  base::SipHasher13 hasher(0, 0);
  hasher.write(subscription_id);
  hasher.write_u8(0xFF);
  hasher.write(key);
  hasher.write_u8(0xFF);
  return hex_digest(hasher.finish());
}

IcsFeed parse_ics_feed(std::string_view text, const vault::CalendarSubscription& subscription,
                       const IcsFeedOptions& options) {
  const std::string unfolded = unfold_ics_lines(text);
  const IcsZoneTable zones = read_ics_zones(unfolded);
  const IcsTimeContext context{&zones, options.outside};

  // Every event is read first: a moved instance may stand before or after
  // the series whose occurrence it replaces. The open event is read in
  // place, as the last of the list.
  std::vector<PendingEvent> finished;
  finished.reserve(count_occurrences(unfolded, "BEGIN:VEVENT"));
  PendingEvent* open = nullptr;
  for_each_ics_line(unfolded, [&](std::string_view line) {
    const bool marker = may_mark_component(line);
    if (marker && is_component_marker(line, "BEGIN", "VEVENT")) {
      // An event still open is discarded.
      if (open != nullptr) finished.pop_back();
      open = &finished.emplace_back();
      return;
    }
    if (open == nullptr) return;
    if (marker) {
      if (is_component_marker(line, "END", "VEVENT")) {
        open = nullptr;
        return;
      }
      if (opens_component(line)) {
        ++open->nested;
        return;
      }
      if (closes_component(line) && open->nested > 0) {
        --open->nested;
        return;
      }
    }
    if (open->nested > 0) return;
    if (const auto content = split_content_line(line)) read_property(*open, *content, context);
  });
  // An event still open at the end of the text is discarded.
  if (open != nullptr) finished.pop_back();

  // A moved or cancelled instance takes its occurrence out of the series.
  std::map<std::string, std::set<std::int64_t>, std::less<>> moved;
  for (const PendingEvent& event : finished) {
    if (event.uid && event.start && event.recurrence_id) moved[*event.uid].insert(*event.recurrence_id);
  }

  // Each kept event becomes a base; the plan lists the occurrences as
  // (base, start) so the events are sized once and each base is copied
  // straight into its place (a growing vector of events moved its whole
  // contents at every doubling).
  struct Planned {
    std::size_t base;
    std::optional<std::int64_t> start;  // none: the base as written
  };
  std::vector<commands::CalendarEvent> bases;
  bases.reserve(finished.size());
  std::vector<Planned> plan;
  std::vector<std::int64_t> starts;
  IcsFeed feed;
  const std::int64_t window_start = options.now - 86400;
  // The cap counts what lands in the window; events of other dates pass
  // through to the refresh, which keeps the recent ones.
  std::size_t in_window = 0;
  const auto add_as_written = [&](std::size_t index) {
    const commands::CalendarEvent& base = bases[index];
    if (base.end_unix_seconds >= window_start && base.start_unix_seconds <= options.horizon) {
      if (in_window == options.max_occurrences) {
        feed.too_many_occurrences = true;
        return false;
      }
      ++in_window;
    }
    plan.push_back({index, std::nullopt});
    return true;
  };
  for (PendingEvent& event : finished) {
    // A cancelled event or instance reminds of nothing.
    if (!event.uid || !event.start || event.cancelled) continue;
    commands::CalendarEvent& base = bases.emplace_back();
    const std::size_t index = bases.size() - 1;
    base.uid = std::move(*event.uid);
    base.id = event_id_hash(subscription.id, base.uid);
    base.subscription_id = subscription.id;
    base.subscription_name = subscription.name;
    base.subscription_color = subscription.color_hex;
    base.subscription_tag_id = subscription.tag_id;
    base.title = std::move(event.summary).value_or("(no title)");
    base.start_unix_seconds = *event.start;
    base.end_unix_seconds = event.end.value_or(*event.start + event.duration.value_or(1800));
    base.attendees = std::move(event.attendees);
    base.location = std::move(event.location);
    base.description = std::move(event.description);

    if (event.recurrence_id) {
      // The moved instance takes the id of the occurrence it replaces.
      write_occurrence_id(occurrence_prefix(subscription.id, base.uid), *event.recurrence_id, base.id);
      if (!add_as_written(index)) break;
      continue;
    }
    if (!event.rule && event.added.empty()) {
      if (!add_as_written(index)) break;
      continue;
    }
    static const std::set<std::int64_t> NONE;
    const auto moved_here = moved.find(base.uid);
    ExpansionInput input{.base = base,
                         .rule = event.rule,
                         .start_value = event.start_text->first,
                         .start_params = event.start_text->second,
                         .context = context,
                         .excluded = event.excluded,
                         .added = event.added,
                         .moved = moved_here == moved.end() ? NONE : moved_here->second,
                         .window_start = window_start,
                         .horizon = options.horizon};
    starts.clear();
    const Expansion expansion = expand_recurrence(input, starts, options.max_occurrences - in_window);
    if (expansion == Expansion::AsWritten) {
      if (!add_as_written(index)) break;
      continue;
    }
    for (const std::int64_t start : starts) plan.push_back({index, start});
    in_window += starts.size();
    if (expansion == Expansion::Full) {
      feed.too_many_occurrences = true;
      break;
    }
  }

  feed.events.reserve(plan.size());
  base::SipHasher13 prefix(0, 0);
  std::size_t prefix_base = bases.size();
  for (std::size_t i = 0; i < plan.size(); ++i) {
    commands::CalendarEvent& base = bases[plan[i].base];
    if (plan[i].start && prefix_base != plan[i].base) {
      prefix = occurrence_prefix(subscription.id, base.uid);
      prefix_base = plan[i].base;
    }
    const std::int64_t duration = std::max<std::int64_t>(0, base.end_unix_seconds - base.start_unix_seconds);
    // Each base is copied into its place, and moved there the last time.
    if (i + 1 == plan.size() || plan[i + 1].base != plan[i].base) {
      feed.events.push_back(std::move(base));
    } else {
      feed.events.push_back(base);
    }
    if (!plan[i].start) continue;
    commands::CalendarEvent& occurrence = feed.events.back();
    occurrence.start_unix_seconds = *plan[i].start;
    occurrence.end_unix_seconds = *plan[i].start + duration;
    write_occurrence_id(prefix, *plan[i].start, occurrence.id);
  }
  return feed;
}

}  // namespace tavik::integrations

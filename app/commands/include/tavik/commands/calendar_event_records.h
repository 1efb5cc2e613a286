#pragma once
// The events of the calendar cache: one occurrence of a feed's event, with
// the subscription it came from and its attendees. The feed parser copies an
// event once per occurrence of a recurring one, so these are plain values.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::commands {

struct CalendarAttendee {
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  bool operator==(const CalendarAttendee&) const = default;
};

struct CalendarEvent {
  std::string id;   // the occurrence
  std::string uid;  // the event's UID in the feed
  std::string subscription_id;
  std::string subscription_name;
  std::string subscription_color;  // empty when absent, not the subscription default
  std::optional<std::string> subscription_tag_id;
  std::string title;
  std::int64_t start_unix_seconds = 0;
  std::int64_t end_unix_seconds = 0;
  std::vector<CalendarAttendee> attendees;
  std::optional<std::string> location;
  std::optional<std::string> description;
  bool operator==(const CalendarEvent&) const = default;
};

const json::Record<CalendarAttendee>& json_record(json::Tag<CalendarAttendee>);
const json::Record<CalendarEvent>& json_record(json::Tag<CalendarEvent>);

// The list readers at the reader's place: the cache's "events" and one
// event's "attendees". Each takes one array; the first bad element fails it.
json::Result<std::vector<CalendarEvent>> deserialize_calendar_event(json::Reader& reader);
json::Result<std::vector<CalendarAttendee>> deserialize_calendar_attendee(json::Reader& reader);

}  // namespace tavik::commands

#pragma once
// An ICS calendar feed the user subscribed to, as the key vault keeps it.

#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::vault {

inline constexpr std::string_view DEFAULT_CALENDAR_COLOR_HEX = "#5BA3D0";

// The colour of a subscription that names none: "#5BA3D0".
std::string default_calendar_color();

struct CalendarSubscription {
  std::string id;
  std::string name;
  std::string url;  // the feed address
  bool enabled = true;
  std::string color_hex = default_calendar_color();  // display colour
  std::optional<std::string> tag_id;                 // tag given to the feed's meetings
  std::vector<std::string> dismissed_event_uids;
  // Members a newer version wrote, put back by the next rewrite (object
  // form only; a subscription read from the array form has none).
  json::Object extra;
  bool operator==(const CalendarSubscription&) const = default;
};

const json::Record<CalendarSubscription>& json_record(json::Tag<CalendarSubscription>);

// The vault content's "calendar_subscriptions" at the reader's place: an
// array of subscriptions, each an object or an array of at least id, name
// and url; the first bad one fails it.
json::Result<std::vector<CalendarSubscription>> deserialize_calendar_subscription(json::Reader& reader);

}  // namespace tavik::vault

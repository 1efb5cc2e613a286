#pragma once
// An ICS calendar feed the user subscribed to, as the key vault keeps it.

#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::vault {

inline constexpr std::string_view DEFAULT_CALENDAR_COLOR_HEX = "#5BA3D0";

struct CalendarSubscription {
  std::string id;
  std::string name;
  std::string url;  // the feed address
  bool enabled = true;
  std::string color_hex = std::string(DEFAULT_CALENDAR_COLOR_HEX);  // display colour
  std::optional<std::string> tag_id;                                // tag given to the feed's meetings
  std::vector<std::string> dismissed_event_uids;
  // Members a newer version wrote, put back by the next rewrite.
  json::Object extra;
  bool operator==(const CalendarSubscription&) const = default;
};

const json::Record<CalendarSubscription>& json_record(json::Tag<CalendarSubscription>);

}  // namespace tavik::vault

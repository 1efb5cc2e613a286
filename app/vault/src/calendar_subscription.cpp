/*
 * Maps a calendar subscription to and from JSON through one field table, which the list reader
 * below reaches through its element type.
 */
#include "tavik/vault/calendar_subscription.h"

namespace tavik::vault {

std::string default_calendar_color() { return std::string(DEFAULT_CALENDAR_COLOR_HEX); }

// In the array form the position decides the member, so a new field belongs after
// dismissed_event_uids and needs a default. One inserted earlier would shift the values of arrays
// already saved.
const json::Record<CalendarSubscription>& json_record(json::Tag<CalendarSubscription>) {
  // Every member after url has a default, so the array form may stop after
  // url; unknown members of the object form are kept.
  static const json::Record<CalendarSubscription> record =
      json::Record<CalendarSubscription>(
          "CalendarSubscription",
          {
              json::field<&CalendarSubscription::id>("id"),
              json::field<&CalendarSubscription::name>("name"),
              json::field<&CalendarSubscription::url>("url"),
              json::field<&CalendarSubscription::enabled>("enabled").defaulted(),
              json::field<&CalendarSubscription::color_hex>("color_hex").on_absent([](CalendarSubscription& out) {
                // Fills the colour only when the member is absent, so [id, name, url] loads with
                // the default colour while a stored colour is kept.
                out.color_hex = default_calendar_color();
              }),
              json::field<&CalendarSubscription::tag_id>("tag_id").defaulted(),
              json::field<&CalendarSubscription::dismissed_event_uids>("dismissed_event_uids").defaulted(),
              json::extra<&CalendarSubscription::extra>(),
          })
          .array_form_too();
  return record;
}

json::Result<std::vector<CalendarSubscription>> deserialize_calendar_subscription(json::Reader& reader) {
  return json::read_from<std::vector<CalendarSubscription>>(reader);
}

}  // namespace tavik::vault

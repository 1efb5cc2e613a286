#include "tavik/vault/calendar_subscription.h"

namespace tavik::vault {

const json::Record<CalendarSubscription>& json_record(json::Tag<CalendarSubscription>) {
  static const json::Record<CalendarSubscription> record(
      "CalendarSubscription",
      {
          json::field<&CalendarSubscription::id>("id"),
          json::field<&CalendarSubscription::name>("name"),
          json::field<&CalendarSubscription::url>("url"),
          json::field<&CalendarSubscription::enabled>("enabled").defaulted(),
          json::field<&CalendarSubscription::color_hex>("color_hex").defaulted(),
          json::field<&CalendarSubscription::tag_id>("tag_id"),
          json::field<&CalendarSubscription::dismissed_event_uids>("dismissed_event_uids").defaulted(),
          json::extra<&CalendarSubscription::extra>(),
      });
  return record;
}

}  // namespace tavik::vault

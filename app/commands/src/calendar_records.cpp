#include "tavik/commands/calendar_records.h"

namespace tavik::commands {

const json::Record<CalendarSubscriptionView>& json_record(json::Tag<CalendarSubscriptionView>) {
  using V = CalendarSubscriptionView;
  static const json::Record<V> record("CalendarSubscription",
                                      {
                                          json::field<&V::id>("id"),
                                          json::field<&V::name>("name"),
                                          json::field<&V::url>("url"),
                                          json::field<&V::enabled>("enabled"),
                                          json::field<&V::color_hex>("color_hex"),
                                          json::field<&V::tag_id>("tag_id"),
                                          json::field<&V::dismissed_event_uids>("dismissed_event_uids"),
                                      });
  return record;
}

CalendarSubscriptionView calendar_subscription_view(const vault::CalendarSubscription& subscription) {
  return CalendarSubscriptionView{subscription.id,        subscription.name,   subscription.url,
                                  subscription.enabled,   subscription.color_hex, subscription.tag_id,
                                  subscription.dismissed_event_uids};
}

json::Result<std::string> serialize_calendar_subscription_view(const vault::CalendarSubscription& subscription) {
  return json::write(calendar_subscription_view(subscription), json::Style::Compact);
}

json::Result<std::string> serialize_calendar_subscription_views(
    const std::vector<vault::CalendarSubscription>& subscriptions) {
  std::vector<CalendarSubscriptionView> views;
  views.reserve(subscriptions.size());
  for (const vault::CalendarSubscription& subscription : subscriptions) {
    views.push_back(calendar_subscription_view(subscription));
  }
  return json::write(views, json::Style::Compact);
}

}  // namespace tavik::commands

#pragma once
// A calendar subscription as the page receives it: the seven members the
// page shows, without the members a newer version kept in the stored
// record.
//
// All functions are pure and may be called from any thread.

#include <optional>
#include <string>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/vault/calendar_subscription.h"

namespace tavik::commands {

struct CalendarSubscriptionView {
  std::string id;
  std::string name;
  std::string url;
  bool enabled = false;
  std::string color_hex;
  std::optional<std::string> tag_id;  // null when no tag is linked
  std::vector<std::string> dismissed_event_uids;
  bool operator==(const CalendarSubscriptionView&) const = default;
};

const json::Record<CalendarSubscriptionView>& json_record(json::Tag<CalendarSubscriptionView>);

CalendarSubscriptionView calendar_subscription_view(const vault::CalendarSubscription& subscription);

// One subscription, and the answer of list_calendar_subscriptions.
json::Result<std::string> serialize_calendar_subscription_view(const vault::CalendarSubscription& subscription);
json::Result<std::string> serialize_calendar_subscription_views(
    const std::vector<vault::CalendarSubscription>& subscriptions);

}  // namespace tavik::commands

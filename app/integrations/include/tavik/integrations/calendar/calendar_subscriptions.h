#pragma once
// The calendar subscription commands: the feeds kept in the vault content
// ("calendar_subscriptions"), event dismissal and the upcoming-events list
// read from the sealed cache. Each change of the list saves the whole vault
// content; dismissal and deletion then rewrite the cache without the
// affected events.
//
// Thread contract: any thread but the UI thread (cache access derives a key
// from the passphrase; saving the vault seals it again).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/calendar_event_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/vault/calendar_subscription.h"
#include "tavik/vault/vault_state.h"

namespace tavik::integrations {

template <class T>
using CalendarResult = std::expected<T, foundation::AppError>;

inline constexpr std::size_t MAX_DISMISSED_UIDS = 1000;
// Names every scheme calendar_url_allowed takes.
inline constexpr std::string_view BAD_CALENDAR_URL = "url must start with https://, http:// or webcal://";

struct AddSubscriptionRequest {
  std::string name{};
  std::string url{};
};

struct UpdateSubscriptionRequest {
  std::string id{};
  std::optional<std::string> name{};
  std::optional<std::string> url{};
  std::optional<bool> enabled{};
  std::optional<std::string> color_hex{};
  std::optional<std::string> tag_id{};  // "" clears the tag
};

struct UpcomingRequest {
  std::optional<std::uint32_t> days{};
};

const json::Record<AddSubscriptionRequest>& json_record(json::Tag<AddSubscriptionRequest>);
const json::Record<UpdateSubscriptionRequest>& json_record(json::Tag<UpdateSubscriptionRequest>);
const json::Record<UpcomingRequest>& json_record(json::Tag<UpcomingRequest>);

// The first "webcal://" replaced by "https://".
std::string normalize_calendar_url(std::string_view url);
// The trimmed URL must begin with "https://", "http://" or "webcal://".
bool calendar_url_allowed(std::string_view trimmed_url);

// The palette entry of the n-th subscription (0-based, modulo 6).
std::string_view calendar_palette_color(std::size_t n);

// Where the commands work: the profile and the open vault.
struct CalendarPlace {
  std::filesystem::path profile;
  vault::VaultState& vault;
};

CalendarResult<std::vector<vault::CalendarSubscription>> list_calendar_subscriptions(vault::VaultState& vault);
CalendarResult<vault::CalendarSubscription> add_calendar_subscription(const CalendarPlace& place,
                                                                      const AddSubscriptionRequest& request);
CalendarResult<vault::CalendarSubscription> update_calendar_subscription(const CalendarPlace& place,
                                                                         const UpdateSubscriptionRequest& request);
CalendarResult<void> delete_calendar_subscription(const CalendarPlace& place, std::string_view id);
CalendarResult<void> dismiss_calendar_event(const CalendarPlace& place, std::string_view subscription_id,
                                            std::string_view uid);
// Events that ended within the last day or start within the span (days
// clamped to 1..60, 7 when absent); [] without a readable cache.
std::vector<commands::CalendarEvent> list_upcoming_events(const CalendarPlace& place, const UpcomingRequest& request,
                                                          std::int64_t now);

}  // namespace tavik::integrations

/*
 * Edits the calendar subscriptions held in the unlocked vault and picks upcoming events out of the
 * calendar cache. Each change takes the same path: alter the list under the vault's key lock,
 * leave that block, then save the vault keys. While no key slot is present, changes and listing of
 * subscriptions return the vault-locked error. Delete and dismiss then take a second step under
 * the separate cache lock, removing the events that the saved change made obsolete. Listing
 * upcoming events works from the cache and does not consult the subscription list.
 */
#include "tavik/integrations/calendar/calendar_subscriptions.h"

#include <algorithm>
#include <array>

#include "tavik/base/utf8.h"
#include "tavik/integrations/calendar/calendar_cache.h"
#include "tavik/session_store/run_ids.h"
#include "tavik/vault/vault_files.h"

namespace tavik::integrations {

namespace {

using foundation::AppError;

// Colours are handed out by position, so reordering the entries changes which colour the next
// added subscription receives.
constexpr std::array<std::string_view, 6> PALETTE = {"#5BA3D0", "#E07A5F", "#81B29A", "#F2CC8F", "#9B5DE5", "#D7263D"};

AppError no_subscription(std::string_view id) { return AppError::config("no calendar subscription " + std::string(id)); }

// Rewrites the cache without the events `drop` names; no cache, nothing to do.
template <class Drop>
CalendarResult<void> evict_from_cache(const CalendarPlace& place, Drop drop, std::string_view failure) {
  // Held across both the read and the write, so another holder of this lock cannot rewrite the
  // cache in between and have its events overwritten by this older copy.
  std::lock_guard lock(calendar_cache_lock());
  auto cache = read_calendar_cache(place.profile, place.vault);
  if (!cache) return {};
  std::erase_if(cache->events, drop);
  // The caller's text goes in front of the write error, so the message tells which operation left
  // the cache unchanged.
  if (auto written = write_calendar_cache(place.profile, place.vault, *cache); !written) {
    return std::unexpected(AppError::io(std::string(failure) + written.error().to_string()));
  }
  return {};
}

}  // namespace

const json::Record<AddSubscriptionRequest>& json_record(json::Tag<AddSubscriptionRequest>) {
  static const json::Record<AddSubscriptionRequest> record(
      "AddSubscriptionRequest", {
                                    json::field<&AddSubscriptionRequest::name>("name"),
                                    json::field<&AddSubscriptionRequest::url>("url"),
                                });
  return record;
}

// Every field but the id is marked defaulted. update_calendar_subscription treats an unset one as
// "leave the stored value alone", so a request can carry just the fields it changes.
const json::Record<UpdateSubscriptionRequest>& json_record(json::Tag<UpdateSubscriptionRequest>) {
  static const json::Record<UpdateSubscriptionRequest> record(
      "UpdateSubscriptionRequest", {
                                       json::field<&UpdateSubscriptionRequest::id>("id"),
                                       json::field<&UpdateSubscriptionRequest::name>("name").defaulted(),
                                       json::field<&UpdateSubscriptionRequest::url>("url").defaulted(),
                                       json::field<&UpdateSubscriptionRequest::enabled>("enabled").defaulted(),
                                       json::field<&UpdateSubscriptionRequest::color_hex>("color_hex").defaulted(),
                                       json::field<&UpdateSubscriptionRequest::tag_id>("tag_id").defaulted(),
                                   });
  return record;
}

const json::Record<UpcomingRequest>& json_record(json::Tag<UpcomingRequest>) {
  static const json::Record<UpcomingRequest> record("UpcomingRequest",
                                                    {json::field<&UpcomingRequest::days>("days").defaulted()});
  return record;
}

std::string normalize_calendar_url(std::string_view url) {
  std::string out(url);
  if (const std::size_t at = out.find("webcal://"); at != std::string::npos) out.replace(at, 9, "https://");
  return out;
}

// The prefix must stand at the very first byte and in lower case, which is why callers trim the
// address before asking.
bool calendar_url_allowed(std::string_view trimmed_url) {
  return trimmed_url.starts_with("https://") || trimmed_url.starts_with("http://") ||
         trimmed_url.starts_with("webcal://");
}

// Any n is accepted because the index wraps: 0 gives the first colour, 5 the last, and 6 the first
// again.
std::string_view calendar_palette_color(std::size_t n) { return PALETTE[n % PALETTE.size()]; }

CalendarResult<std::vector<vault::CalendarSubscription>> list_calendar_subscriptions(vault::VaultState& vault) {
  auto keys = vault.lock_keys();
  if (!keys.slot) return std::unexpected(AppError::vault_locked());
  // The result holds a copy of the list, made while the key lock is still held, so the caller can
  // read it after the lock is gone.
  return keys.slot->calendar_subscriptions;
}

CalendarResult<vault::CalendarSubscription> add_calendar_subscription(const CalendarPlace& place,
                                                                      const AddSubscriptionRequest& request) {
  const std::string_view name = base::trim_unicode_white(request.name);
  const std::string_view url = base::trim_unicode_white(request.url);
  if (name.empty()) return std::unexpected(AppError::config("name is required"));
  if (!calendar_url_allowed(url)) return std::unexpected(AppError::config(std::string(BAD_CALENDAR_URL)));
  // The id is made before the key lock is taken, so a failure here leaves the list untouched.
  auto id = session_store::make_run_id();
  if (!id) return std::unexpected(AppError::io(id.error().to_string()));
  vault::CalendarSubscription added;
  {
    auto keys = place.vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& list = keys.slot->calendar_subscriptions;
    added.id = std::move(*id);
    added.name = std::string(name);
    added.url = normalize_calendar_url(url);
    added.enabled = true;
    // The size is read before the push, so the first subscription gets palette entry 0 and the
    // seventh, with six already listed, gets entry 0 again.
    added.color_hex = std::string(calendar_palette_color(list.size()));
    list.push_back(added);
  }
  if (auto saved = vault::save_vault_keys(place.profile, place.vault); !saved) return std::unexpected(saved.error());
  return added;
}

CalendarResult<vault::CalendarSubscription> update_calendar_subscription(const CalendarPlace& place,
                                                                         const UpdateSubscriptionRequest& request) {
  // A new address passes the same rule as an added one, so no other scheme
  // is ever stored and later fetched.
  std::optional<std::string> url;
  // A missing or blank address leaves `url` unset, which keeps the stored one. A refused address
  // returns here, before any field has been altered.
  if (request.url) {
    const std::string_view trimmed = base::trim_unicode_white(*request.url);
    if (!trimmed.empty()) {
      if (!calendar_url_allowed(trimmed)) return std::unexpected(AppError::config(std::string(BAD_CALENDAR_URL)));
      url = normalize_calendar_url(trimmed);
    }
  }
  vault::CalendarSubscription updated;
  {
    auto keys = place.vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& list = keys.slot->calendar_subscriptions;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == request.id; });
    if (found == list.end()) return std::unexpected(no_subscription(request.id));
    // A name of nothing but white space counts as not given, so an update cannot leave a
    // subscription nameless.
    if (request.name) {
      const std::string_view name = base::trim_unicode_white(*request.name);
      if (!name.empty()) found->name = std::string(name);
    }
    if (url) found->url = *url;
    if (request.enabled) found->enabled = *request.enabled;
    if (request.color_hex) {
      const std::string_view color = base::trim_unicode_white(*request.color_hex);
      if (!color.empty()) found->color_hex = std::string(color);
    }
    // Here an empty string has a meaning of its own: unset keeps the tag, "" removes it, and other
    // text replaces it. The text is stored untrimmed, unlike the name and colour.
    if (request.tag_id) {
      if (request.tag_id->empty()) {
        found->tag_id.reset();
      } else {
        found->tag_id = *request.tag_id;
      }
    }
    // Copied while the lock is held, since `found` points into the shared list and must not be
    // used after this block.
    updated = *found;
  }
  if (auto saved = vault::save_vault_keys(place.profile, place.vault); !saved) return std::unexpected(saved.error());
  return updated;
}

// The `id` is read again for the cache after the entry has been erased, so it must not be a view
// into that subscription's own id string.
CalendarResult<void> delete_calendar_subscription(const CalendarPlace& place, std::string_view id) {
  {
    auto keys = place.vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    // Zero removed entries means the id is unknown; returning here skips both the save and the
    // cache rewrite.
    if (std::erase_if(keys.slot->calendar_subscriptions, [&](const auto& s) { return s.id == id; }) == 0) {
      return std::unexpected(no_subscription(id));
    }
  }
  if (auto saved = vault::save_vault_keys(place.profile, place.vault); !saved) return std::unexpected(saved.error());
  // The deletion is already saved at this point. An error from this step therefore concerns the
  // cache alone, and repeating the call would report the id as unknown.
  return evict_from_cache(
      place, [&](const commands::CalendarEvent& event) { return event.subscription_id == id; },
      "purge calendar cache after delete: ");
}

CalendarResult<void> dismiss_calendar_event(const CalendarPlace& place, std::string_view subscription_id,
                                            std::string_view uid) {
  {
    auto keys = place.vault.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    auto& list = keys.slot->calendar_subscriptions;
    const auto found = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == subscription_id; });
    if (found == list.end()) return std::unexpected(no_subscription(subscription_id));
    auto& dismissed = found->dismissed_event_uids;
    // A uid dismissed twice is stored once and keeps its earlier position in the list.
    if (std::find(dismissed.begin(), dismissed.end(), uid) == dismissed.end()) dismissed.emplace_back(uid);
    // New uids go to the back, so cutting from the front forgets the oldest dismissals. With one
    // entry over the limit, exactly the first is erased and the uid just added stays.
    if (dismissed.size() > MAX_DISMISSED_UIDS) {
      dismissed.erase(dismissed.begin(), dismissed.end() - static_cast<std::ptrdiff_t>(MAX_DISMISSED_UIDS));
    }
  }
  if (auto saved = vault::save_vault_keys(place.profile, place.vault); !saved) return std::unexpected(saved.error());
  return evict_from_cache(
      place,
      [&](const commands::CalendarEvent& event) {
        // Both parts must match, because two subscriptions may carry events with the same uid.
        return event.subscription_id == subscription_id && event.uid == uid;
      },
      "evict dismissed event from cache: ");
}

std::vector<commands::CalendarEvent> list_upcoming_events(const CalendarPlace& place, const UpcomingRequest& request,
                                                          std::int64_t now) {
  auto cache = read_calendar_cache(place.profile, place.vault);
  // With no cache to read, the answer is an empty list, not an error.
  if (!cache) return {};
  // The days are clamped before the conversion to seconds: 0 counts as 1 day (86400), 90 as 60
  // days (5184000), and an unset value gives 7 days (604800).
  const std::int64_t span =
      request.days ? static_cast<std::int64_t>(std::clamp<std::uint32_t>(*request.days, 1, 60)) * 86400 : 604800;
  std::vector<commands::CalendarEvent> out;
  for (auto& event : cache->events) {
    // Tests for overlap with the window, not for a start inside it: a long event already under way
    // is kept, as is one that ended up to a day before `now`. Events are moved out because the
    // cache read above is not used again.
    if (event.end_unix_seconds >= now - 86400 && event.start_unix_seconds <= now + span) out.push_back(std::move(event));
  }
  return out;
}

}  // namespace tavik::integrations

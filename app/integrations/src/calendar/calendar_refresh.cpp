/*
 * Downloads the enabled calendar subscriptions one after another and replaces the cached events
 * with the merged result. Each feed yields either a list of events, which replaces what was cached
 * for it even when empty, or no list, which keeps the cached ones. The downloads finish before the
 * cache lock is taken; reading the old cache, merging, sorting and writing then happen under it. A
 * failing feed only adds a line to the summary's errors, while the whole call fails when the
 * subscriptions cannot be listed or the cache cannot be written.
 */
#include "tavik/integrations/calendar/calendar_refresh.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "tavik/base/ascii_case.h"
#include "tavik/base/utf8.h"
#include "tavik/http_client/http_client.h"
#include "tavik/integrations/calendar/calendar_cache.h"
#include "tavik/integrations/calendar/feed_text.h"
#include "tavik/integrations/calendar/ics_feed.h"

namespace tavik::integrations {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36";

std::int64_t system_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 counts as 0, never as a negative time.
  return std::max<std::int64_t>(0, seconds);
}

// Whether the text holds "BEGIN:VCALENDAR" with its names in any case.
bool has_calendar(std::string_view text) {
  constexpr std::string_view MARKER = "BEGIN:VCALENDAR";
  // The exact search settles the usual spelling; the slower one that folds case runs only when it
  // finds nothing, and accepts "begin:vcalendar" for example.
  if (text.find(MARKER) != std::string_view::npos) return true;
  const auto it = std::search(text.begin(), text.end(), MARKER.begin(), MARKER.end(),
                              [](char a, char b) { return base::ascii_lower(a) == base::ascii_lower(b); });
  return it != text.end();
}

// What one feed gave: its events (none when it failed; the cache then
// keeps the ones it held for it), and the text that says what went wrong.
struct FeedResult {
  std::optional<std::vector<commands::CalendarEvent>> events;
  std::optional<std::string> error;
};

// Leaves the events unset rather than empty, which is what makes the merge fall back on the cached
// ones.
FeedResult failed(std::string text) { return {std::nullopt, std::move(text)}; }

// The checks run from transport to status, marker and parsing, and the first that fails decides
// the error text. The zones object is shared by the feeds of one refresh.
FeedResult load_feed(
    const http_client::HttpClient& client, const vault::CalendarSubscription& subscription, std::int64_t now,
    OutsideZones& zones) {
  http_client::Request request;
  request.url = subscription.url;
  auto reply = client.send(request);
  if (!reply) {
    // A body that broke off after a good status reads as an empty one.
    const bool body_lost = reply.error().head && reply.error().head->status >= 200 && reply.error().head->status < 300 &&
                           reply.error().kind != http_client::ErrorKind::TooLarge;
    if (!body_lost) {
      // An oversized body is kept apart from a lost one even when its status was good, so the user
      // reads about the limit and not about an empty response. The shift turns bytes into whole
      // MB: 5,242,880 would show as 5.
      if (reply.error().kind == http_client::ErrorKind::TooLarge) {
        return failed(fmt::format("feed is larger than {} MB", MAX_FEED_BYTES >> 20));
      }
      return failed(reply.error().text);
    }
    // With status 200 and no body, the reply passes the status check, lacks the marker and ends in
    // the "empty response" text, so the cached events stay.
    reply = http_client::Response{};
    reply->status = 200;
  }
  // A 404 fails here as "HTTP 404". A 204 passes, but having no body it ends as an empty response.
  if (reply->status < 200 || reply->status > 299) return failed(fmt::format("HTTP {}", reply->status));
  // Decoded once: every reader after this sees UTF-8 only.
  const std::string text = decode_feed_text(std::move(reply->body));
  if (!has_calendar(text)) {
    if (base::trim_unicode_white(text).empty()) {
      return failed(
          "empty response — the publish URL may be disabled by your calendar provider / org policy, or the link is "
          "wrong");
    }
    // The size is that of the decoded text, which can differ from the number of bytes received.
    return failed(fmt::format("response wasn't an ICS feed ({} bytes, no VCALENDAR) — check the URL is a "
                              "*published* ICS link, not an auth-gated one",
                              text.size()));
  }
  IcsFeed feed = parse_ics_feed(text, subscription,
                                {.now = now, .horizon = now + CALENDAR_HORIZON_SECONDS, .outside = &zones});
  // The feed is refused whole instead of being stored in part; its cached events stay. The 60 days
  // in the message are fixed text, so a change to CALENDAR_HORIZON_SECONDS must be repeated there.
  if (feed.too_many_occurrences) {
    return failed(fmt::format("feed has more than {} events in the next 60 days", MAX_FEED_OCCURRENCES));
  }
  // A feed that parses is the truth even when it holds nothing: its
  // events were deleted, and must not go on reminding.
  if (feed.events.empty()) return {std::vector<commands::CalendarEvent>{}, "feed parsed but contained no events"};
  return {std::move(feed.events), std::nullopt};
}

}  // namespace

const json::Record<CalendarRefreshSummary>& json_record(json::Tag<CalendarRefreshSummary>) {
  static const json::Record<CalendarRefreshSummary> record(
      "CalendarRefreshSummary", {
                                    json::field<&CalendarRefreshSummary::subscriptions_scanned>("subscriptions_scanned"),
                                    json::field<&CalendarRefreshSummary::events_loaded>("events_loaded"),
                                    json::field<&CalendarRefreshSummary::errors>("errors"),
                                });
  return record;
}

CalendarResult<CalendarRefreshSummary> fetch_calendar_feeds(const CalendarPlace& place,
                                                            const RefreshOptions& options) {
  // A clock given in the options replaces the system's for the cutoff, for each feed's window and
  // for the cache's time stamp.
  const auto now_of = [&] { return options.clock ? options.clock() : system_now(); };
  auto subscriptions = list_calendar_subscriptions(place.vault);
  if (!subscriptions) return std::unexpected(subscriptions.error());
  // Must come before the loop below takes pointers to the elements, since erasing moves later
  // elements forward.
  std::erase_if(*subscriptions, [](const auto& s) { return !s.enabled; });

  CalendarRefreshSummary summary;
  summary.subscriptions_scanned = static_cast<std::uint32_t>(subscriptions->size());
  // Taken once, before the downloads, so that a slow feed does not shift the limit for the others.
  const std::int64_t cutoff = now_of() - CALENDAR_KEEP_ENDED_SECONDS;
  http_client::ClientOptions client_options;
  client_options.limits.total = options.fetch_time_limit;
  // A publish link may lead to another host, so redirects are followed across origins, ten at
  // most.
  client_options.redirects = http_client::Redirects::AnyOrigin;
  client_options.max_redirects = 10;
  client_options.max_body_bytes = MAX_FEED_BYTES;
  client_options.user_agent = std::string(USER_AGENT);
  client_options.ca_file = options.ca_file;
  const http_client::HttpClient client(std::move(client_options));
  OutsideZones zones(options.local_zone);

  struct Loaded {
    const vault::CalendarSubscription* subscription;
    std::optional<std::vector<commands::CalendarEvent>> events;  // none: keep the cached ones
  };
  std::vector<Loaded> loaded;
  for (const auto& subscription : *subscriptions) {
    FeedResult result = load_feed(client, subscription, now_of(), zones);
    // An error does not imply missing events: a feed that parsed to nothing reports one and still
    // hands over its empty list.
    if (result.error) summary.errors.push_back(subscription.name + ": " + *result.error);
    loaded.push_back({&subscription, std::move(result.events)});
  }

  // The read of the old cache and the write of the new one form one round.
  std::lock_guard lock(calendar_cache_lock());
  const bool any_failed = std::any_of(loaded.begin(), loaded.end(), [](const Loaded& l) { return !l.events; });
  // The old cache is opened only when some feed needs it. If it cannot be read, failed feeds
  // simply contribute no events.
  std::optional<CalendarCache> previous = any_failed ? read_calendar_cache(place.profile, place.vault) : std::nullopt;
  std::vector<commands::CalendarEvent> events;
  // Only subscriptions enabled for this refresh are visited, so cached events of disabled or
  // deleted ones drop out of the new cache.
  for (Loaded& one : loaded) {
    const auto& dismissed = one.subscription->dismissed_event_uids;
    const auto keep = [&](const commands::CalendarEvent& event) {
      // Applied to fresh and cached events alike, so a kept event still expires or disappears once
      // dismissed. With a cutoff of 1,000, an event ending at 1,000 stays and one ending at 999
      // goes.
      return event.end_unix_seconds >= cutoff &&
             std::find(dismissed.begin(), dismissed.end(), event.uid) == dismissed.end();
    };
    if (one.events) {
      for (auto& event : *one.events) {
        if (keep(event)) events.push_back(std::move(event));
      }
    } else if (previous) {
      for (const auto& event : previous->events) {
        if (event.subscription_id == one.subscription->id && keep(event)) events.push_back(event);
      }
    }
  }
  // Stable, so events with the same start keep the order of their subscriptions, and within one
  // feed the order they came in.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return a.start_unix_seconds < b.start_unix_seconds;
  });
  CalendarCache cache{.schema_version = 1, .fetched_at_unix_seconds = now_of(), .events = std::move(events)};
  // Still under the lock taken before the old cache was read; releasing it earlier would let
  // another round that holds it write in between and be overwritten.
  if (auto written = write_calendar_cache(place.profile, place.vault, cache); !written) {
    return std::unexpected(foundation::AppError::io("write calendar cache: " + written.error().to_string()));
  }
  // Counts what the cache now holds, including events carried over for failed feeds, not just
  // those downloaded.
  summary.events_loaded = static_cast<std::uint32_t>(cache.events.size());
  return summary;
}

}  // namespace tavik::integrations

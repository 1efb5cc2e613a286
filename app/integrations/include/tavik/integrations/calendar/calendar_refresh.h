#pragma once
// The calendar refresh: every enabled subscription's feed is fetched in
// turn, parsed and expanded, and the sealed event cache is replaced with
// the result. A subscription whose fetch fails keeps the events the cache
// held for it, so a refresh where every feed fails leaves the calendar as
// it was; a feed that parses is taken as it is, so one that holds no event
// any more empties its calendar. The failures, and empty feeds, come back
// as one text per subscription.
//
// Thread contract: blocks for the network (up to 30 s per feed); call it on
// a worker thread, never the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavik/integrations/calendar/calendar_subscriptions.h"
#include "tavik/json/json.h"

namespace tavik::integrations {

inline constexpr std::size_t MAX_FEED_BYTES = std::size_t{20} << 20;
inline constexpr std::int64_t CALENDAR_KEEP_ENDED_SECONDS = 2'592'000;  // 30 days

struct CalendarRefreshSummary {
  std::uint32_t subscriptions_scanned = 0;
  std::uint32_t events_loaded = 0;
  std::vector<std::string> errors;
  bool operator==(const CalendarRefreshSummary&) const = default;
};

const json::Record<CalendarRefreshSummary>& json_record(json::Tag<CalendarRefreshSummary>);

struct RefreshOptions {
  // Unix seconds now; the system clock when empty.
  std::function<std::int64_t()> clock{};
  // Certificates to trust instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file{};
  // The zone of floating times; the system's when empty.
  std::string local_zone{};
  // How long one feed may take, head and body (tests shorten it).
  std::chrono::milliseconds fetch_time_limit{std::chrono::seconds(30)};
};

CalendarResult<CalendarRefreshSummary> fetch_calendar_feeds(const CalendarPlace& place,
                                                            const RefreshOptions& options = {});

}  // namespace tavik::integrations

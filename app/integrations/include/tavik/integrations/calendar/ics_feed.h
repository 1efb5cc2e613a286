#pragma once
// The ICS feed parser: the text of one fetched feed becomes the calendar
// events of one subscription, recurring events expanded into occurrences
// inside a window around the present (one day back to the horizon).
//
// It reads VEVENTs (UID, DTSTART, DTEND, DURATION, RRULE, RDATE, EXDATE,
// RECURRENCE-ID, STATUS, SUMMARY, LOCATION, DESCRIPTION, ATTENDEE) and
// skips what it cannot read. Components nested in an event (alarms) never
// change the event. A RECURRENCE-ID instance replaces the occurrence it
// moves; a cancelled event or instance is left out. DAILY, WEEKLY, MONTHLY
// and YEARLY rules expand with their BY-parts (BYDAY with ordinals,
// BYMONTHDAY, BYMONTH, BYYEARDAY, BYWEEKNO, BYHOUR, BYMINUTE, BYSECOND,
// BYSETPOS, WKST); a series begun long ago still reaches the window.
//
// Thread contract: pure; any thread. `outside` (may be null) belongs to the
// caller's thread for the call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/calendar_event_records.h"
#include "tavik/integrations/calendar/ics_time.h"
#include "tavik/vault/calendar_subscription.h"

namespace tavik::integrations {

inline constexpr std::int64_t CALENDAR_HORIZON_SECONDS = 5'184'000;  // 60 days
inline constexpr std::size_t MAX_FEED_OCCURRENCES = 50'000;

struct IcsFeed {
  std::vector<commands::CalendarEvent> events;
  // More than the cap of events would land in the window; `events` holds
  // the first ones only and the caller refuses the feed.
  bool too_many_occurrences = false;
};

struct IcsFeedOptions {
  std::int64_t now = 0;      // Unix seconds
  std::int64_t horizon = 0;  // end of the expansion window
  OutsideZones* outside = nullptr;
  std::size_t max_occurrences = MAX_FEED_OCCURRENCES;
};

IcsFeed parse_ics_feed(std::string_view text, const vault::CalendarSubscription& subscription,
                       const IcsFeedOptions& options);

// SipHash-1-3 under a zero key of subscription id, 0xFF, key, 0xFF, as 16
// lower-case hex digits: stable from one refresh to the next.
std::string event_id_hash(std::string_view subscription_id, std::string_view key);

}  // namespace tavik::integrations

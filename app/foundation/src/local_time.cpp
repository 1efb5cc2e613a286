#include <ctime>
#include <optional>

#include "tavik/foundation/settings_store.h"

namespace tavik::foundation {

std::int64_t local_time_from_unix(std::int64_t unix_seconds) {
  constexpr std::int64_t DAY = 86400;
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm today{};
  if (::localtime_r(&t, &today) == nullptr) return unix_seconds + DAY;

  // The calendar day after today, normalised without time-zone rules.
  std::tm next{};
  next.tm_year = today.tm_year;
  next.tm_mon = today.tm_mon;
  next.tm_mday = today.tm_mday + 1;
  next.tm_hour = 12;
  std::time_t noon = ::timegm(&next);
  std::tm date{};
  if (noon == static_cast<std::time_t>(-1) || ::gmtime_r(&noon, &date) == nullptr) return unix_seconds + DAY;

  // Midnight of that day under both offsets the zone may have there; an
  // answer counts only when it reads back as that very midnight.
  std::optional<std::int64_t> best;
  for (const int dst : {0, 1}) {
    std::tm midnight{};
    midnight.tm_year = date.tm_year;
    midnight.tm_mon = date.tm_mon;
    midnight.tm_mday = date.tm_mday;
    midnight.tm_isdst = dst;
    const std::time_t candidate = ::mktime(&midnight);
    if (candidate == static_cast<std::time_t>(-1)) continue;
    std::tm check{};
    if (::localtime_r(&candidate, &check) == nullptr) continue;
    const bool exact = check.tm_year == date.tm_year && check.tm_mon == date.tm_mon && check.tm_mday == date.tm_mday &&
                       check.tm_hour == 0 && check.tm_min == 0 && check.tm_sec == 0;
    if (exact && (!best || candidate < *best)) best = candidate;
  }
  return best.value_or(unix_seconds + DAY);
}

}  // namespace tavik::foundation

// Zones a feed names without defining them, read from the system's zone
// database through ICU's C calendar interface.

#include <unicode/ucal.h>
#include <unicode/ustring.h>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavik/integrations/calendar/ics_time.h"

namespace tavik::integrations {

namespace {

std::vector<UChar> to_uchars(std::string_view text) {
  std::vector<UChar> out(text.size() * 2 + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The canonical system zone of a name: an IANA name or alias as ICU knows
// it, else a Windows zone name ICU maps; empty when neither.
std::vector<UChar> resolve_zone_id(std::string_view name) {
  const std::vector<UChar> id = to_uchars(name);
  if (id.empty()) return {};
  UChar canonical[128];
  UErrorCode status = U_ZERO_ERROR;
  UBool system = false;
  int32_t length = ucal_getCanonicalTimeZoneID(id.data(), static_cast<int32_t>(id.size()), canonical, 128, &system,
                                               &status);
  if (U_SUCCESS(status) && system && length > 0) return {canonical, canonical + length};
  status = U_ZERO_ERROR;
  length = ucal_getTimeZoneIDForWindowsID(id.data(), static_cast<int32_t>(id.size()), nullptr, canonical, 128, &status);
  if (U_SUCCESS(status) && length > 0) return {canonical, canonical + length};
  return {};
}

struct CalendarCloser {
  void operator()(UCalendar* calendar) const { ucal_close(calendar); }
};
using CalendarHandle = std::unique_ptr<UCalendar, CalendarCloser>;

CalendarHandle open_calendar(const std::vector<UChar>& id) {
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* calendar = ucal_open(id.data(), static_cast<int32_t>(id.size()), "en_US_POSIX", UCAL_GREGORIAN, &status);
  if (U_FAILURE(status)) return nullptr;
  // Proleptic Gregorian, as the feed's own arithmetic counts.
  status = U_ZERO_ERROR;
  ucal_setGregorianChange(calendar, -8.64e15, &status);
  ucal_setAttribute(calendar, UCAL_REPEATED_WALL_TIME, UCAL_WALLTIME_FIRST);
  // A local time the jump forward skips is read with the offset before the
  // jump (02:30 in a 02:00 to 03:00 gap is 03:30 after it), not moved to
  // the gap's end.
  ucal_setAttribute(calendar, UCAL_SKIPPED_WALL_TIME, UCAL_WALLTIME_LAST);
  ucal_setAttribute(calendar, UCAL_LENIENT, 1);
  return CalendarHandle(calendar);
}

// The wall-clock reading of fields, normalised the way the feed's own
// arithmetic counts (hour 24 is the next day's midnight).
std::int64_t reading_of(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                        std::int64_t minute, std::int64_t second) {
  return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> instant_of(UCalendar* calendar, std::int64_t reading) {
  std::int64_t days = reading / 86400;
  std::int64_t rest = reading % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const CivilDate shifted = civil_from_days(days);
  if (shifted.year < -200000 || shifted.year > 200000) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  ucal_clear(calendar);
  ucal_setDateTime(calendar, static_cast<int32_t>(shifted.year), static_cast<int32_t>(shifted.month - 1),
                   static_cast<int32_t>(shifted.day), static_cast<int32_t>(rest / 3600),
                   static_cast<int32_t>(rest / 60 % 60), static_cast<int32_t>(rest % 60), &status);
  if (U_FAILURE(status)) return std::nullopt;
  const UDate millis = ucal_getMillis(calendar, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return static_cast<std::int64_t>(millis / 1000.0);
}

// One system zone and the instants of the readings asked of it so far: a
// feed asks the same readings again and again (each series' start, the
// same days for every series at one time of day), and the database is
// slow to ask.
struct ZoneCalendar {
  static constexpr std::size_t MAX_REMEMBERED = 1 << 16;

  CalendarHandle calendar;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> instants;

  std::optional<std::int64_t> instant(std::int64_t reading) {
    if (const auto found = instants.find(reading); found != instants.end()) return found->second;
    if (instants.size() == MAX_REMEMBERED) instants.clear();
    return instants.emplace(reading, instant_of(calendar.get(), reading)).first->second;
  }
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

}  // namespace

struct OutsideZones::Impl {
  std::string local_name;
  bool local_tried = false;
  ZoneCalendar local;
  // Unknown names are remembered without a calendar so the database is
  // asked once.
  std::unordered_map<std::string, ZoneCalendar, NameHash, std::equal_to<>> by_name;
};

OutsideZones::OutsideZones(std::string local_zone) : m_impl(std::make_unique<Impl>()) {
  m_impl->local_name = std::move(local_zone);
}

OutsideZones::~OutsideZones() = default;

std::optional<std::int64_t> OutsideZones::instant_in(std::string_view zone, std::int64_t year, std::int64_t month,
                                                     std::int64_t day, std::int64_t hour, std::int64_t minute,
                                                     std::int64_t second) {
  auto found = m_impl->by_name.find(zone);
  if (found == m_impl->by_name.end()) {
    const auto id = resolve_zone_id(zone);
    found = m_impl->by_name.emplace(std::string(zone), ZoneCalendar{id.empty() ? nullptr : open_calendar(id), {}}).first;
  }
  if (!found->second.calendar) return std::nullopt;
  return found->second.instant(reading_of(year, month, day, hour, minute, second));
}

std::int64_t OutsideZones::local_instant(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                         std::int64_t minute, std::int64_t second) {
  if (!m_impl->local_tried) {
    m_impl->local_tried = true;
    std::vector<UChar> id;
    if (!m_impl->local_name.empty()) {
      id = resolve_zone_id(m_impl->local_name);
    } else {
      UChar host[128];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = ucal_getHostTimeZone(host, 128, &status);
      if (U_SUCCESS(status) && length > 0) id.assign(host, host + length);
    }
    if (!id.empty()) m_impl->local.calendar = open_calendar(id);
  }
  const std::int64_t reading = reading_of(year, month, day, hour, minute, second);
  if (!m_impl->local.calendar) return reading;
  return m_impl->local.instant(reading).value_or(reading);
}

}  // namespace tavik::integrations

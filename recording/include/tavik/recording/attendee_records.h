#pragma once
// The people expected in or named for a meeting, as the page sends them to
// start_recording and session_meta_update and the session manifest keeps
// them, and the name readers of the attendee role and of the source of a
// diarization speaker count. Names are compared exactly, letter case
// included.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"
#include "tavik/recording/manifest_values.h"

namespace tavik::recording {

// In declaration order.
enum class AttendeeRole : std::uint8_t { Self, Other };

struct Attendee {
  std::string display_name;
  AttendeeRole role = AttendeeRole::Other;  // Self for the user, Other for anyone else
  bool operator==(const Attendee&) const = default;
};

const json::UnitEnum<AttendeeRole>& json_enum(json::Tag<AttendeeRole>);
const json::Record<Attendee>& json_record(json::Tag<Attendee>);

// Reads the `attendees` member of a command argument: an array of attendee
// objects in the argument's order; members other than display_name and role
// are skipped; the first failing element fails the whole list.
json::Result<std::vector<Attendee>> deserialize_attendee_list(const json::Value& value);
// "self" or "other".
json::Result<AttendeeRole> deserialize_attendee_role(const json::Value& value);
// "typed", "voiceprints", "expected", "attendees" or "auto".
json::Result<DiarizeSource> diarize_count_source_visitor(const json::Value& value);

// Reads the calendar link of a command argument: members in any order,
// others skipped, recurrence_id absent or null for none; the first absent
// required member is named in the order provider, event_id,
// planned_start_unix_seconds, planned_end_unix_seconds.
json::Result<CalendarLink> deserialize_calendar_link(const json::Value& value);

// The member of a calendar link that a name stands for, in declaration
// order; every other name is read and dropped.
enum class CalendarLinkField : std::uint8_t {
  Provider,
  EventId,
  RecurrenceId,
  PlannedStartUnixSeconds,
  PlannedEndUnixSeconds,
  Ignore,
};
// Shared with the manifest's `calendar` member: both read through the
// link's one field table.
CalendarLinkField calendar_link_field_visitor(std::string_view name);

}  // namespace tavik::recording

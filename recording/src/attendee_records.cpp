/*
 * Maps attendee data to and from JSON through tables, and offers named entry points that convert
 * an already parsed value. The tables are picked by overload on a tag type, so the generic
 * conversion finds the right one from the target type alone.
 */
#include "tavik/recording/attendee_records.h"

namespace tavik::recording {

const json::UnitEnum<AttendeeRole>& json_enum(json::Tag<AttendeeRole>) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const json::UnitEnum<AttendeeRole> names{{"self", AttendeeRole::Self}, {"other", AttendeeRole::Other}};
  return names;
}

const json::Record<Attendee>& json_record(json::Tag<Attendee>) {
  static const json::Record<Attendee> record("Attendee", {
                                                             json::field<&Attendee::display_name>("display_name"),
                                                             json::field<&Attendee::role>("role"),
                                                         });
  return record;
}

json::Result<std::vector<Attendee>> deserialize_attendee_list(const json::Value& value) {
  return json::from_value<std::vector<Attendee>>(value);
}

json::Result<AttendeeRole> deserialize_attendee_role(const json::Value& value) {
  return json::from_value<AttendeeRole>(value);
}

json::Result<DiarizeSource> diarize_count_source_visitor(const json::Value& value) {
  return json::from_value<DiarizeSource>(value);
}

json::Result<CalendarLink> deserialize_calendar_link(const json::Value& value) {
  return json::from_value<CalendarLink>(value);
}

CalendarLinkField calendar_link_field_visitor(std::string_view name) {
  // The link's table names its members in declaration order, so a table
  // index is the field.
  const int index = json_record(json::Tag<CalendarLink>{}).find(name);
  // A negative index means the name is unknown, and such a member is ignored rather than refused.
  // The cast is unchecked, so a member added to the table needs its enumerator at the same
  // position.
  return index < 0 ? CalendarLinkField::Ignore : static_cast<CalendarLinkField>(index);
}

}  // namespace tavik::recording

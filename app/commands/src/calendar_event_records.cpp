#include "tavik/commands/calendar_event_records.h"

namespace tavik::commands {

const json::Record<CalendarAttendee>& json_record(json::Tag<CalendarAttendee>) {
  static const json::Record<CalendarAttendee> record(
      "CalendarAttendee", {
                              json::field<&CalendarAttendee::display_name>("display_name"),
                              json::field<&CalendarAttendee::email>("email"),
                          });
  return record;
}

const json::Record<CalendarEvent>& json_record(json::Tag<CalendarEvent>) {
  static const json::Record<CalendarEvent> record(
      "CalendarEvent", {
                           json::field<&CalendarEvent::id>("id"),
                           json::field<&CalendarEvent::uid>("uid").defaulted(),
                           json::field<&CalendarEvent::subscription_id>("subscription_id"),
                           json::field<&CalendarEvent::subscription_name>("subscription_name"),
                           json::field<&CalendarEvent::subscription_color>("subscription_color").defaulted(),
                           json::field<&CalendarEvent::subscription_tag_id>("subscription_tag_id").defaulted(),
                           json::field<&CalendarEvent::title>("title"),
                           json::field<&CalendarEvent::start_unix_seconds>("start_unix_seconds"),
                           json::field<&CalendarEvent::end_unix_seconds>("end_unix_seconds"),
                           json::field<&CalendarEvent::attendees>("attendees").defaulted(),
                           json::field<&CalendarEvent::location>("location").defaulted(),
                           json::field<&CalendarEvent::description>("description").defaulted(),
                       });
  return record;
}

json::Result<std::vector<CalendarEvent>> deserialize_calendar_event(json::Reader& reader) {
  return json::read_from<std::vector<CalendarEvent>>(reader);
}

json::Result<std::vector<CalendarAttendee>> deserialize_calendar_attendee(json::Reader& reader) {
  return json::read_from<std::vector<CalendarAttendee>>(reader);
}

}  // namespace tavik::commands

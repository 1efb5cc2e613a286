/*
 * Ties the members of StartRequest to their JSON keys in one shared record, and reads a parsed
 * JSON value into a StartRequest, with the outcome returned as a json::Result.
 */
#include "tavik/recording_control/start_request.h"

namespace tavik::recording_control {

// The Tag argument carries no data; its type alone selects this overload among the json_record
// functions of other types.
const json::Record<StartRequest>& json_record(json::Tag<StartRequest>) {
  using R = StartRequest;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Only the two lists, tag_ids and attendees, are marked defaulted.
  static const json::Record<R> record("StartRequest", {
                                                          json::field<&R::mic_source_id>("mic_source_id"),
                                                          json::field<&R::system_source_id>("system_source_id"),
                                                          json::field<&R::session_id>("session_id"),
                                                          json::field<&R::title>("title"),
                                                          json::field<&R::tag_ids>("tag_ids").defaulted(),
                                                          json::field<&R::notes_md>("notes_md"),
                                                          json::field<&R::meeting_id>("meeting_id"),
                                                          json::field<&R::calendar_link>("calendar_link"),
                                                          json::field<&R::attendees>("attendees").defaulted(),
                                                          json::field<&R::single_local_speaker>("single_local_speaker"),
                                                      });
  return record;
}

json::Result<StartRequest> read_start_request(const json::Value& value) {
  return json::from_value<StartRequest>(value);
}

}  // namespace tavik::recording_control

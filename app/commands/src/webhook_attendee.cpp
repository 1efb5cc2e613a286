/*
 * Ties Att to its two JSON members, of which only `role` is marked as defaulted, and reads a whole
 * array of them from the caller's reader.
 */
#include "tavik/commands/webhook_attendee.h"

namespace tavik::commands {

const json::Record<Att>& json_record(json::Tag<Att>) {
  static const json::Record<Att> record("Att", {
                                                   json::field<&Att::display_name>("display_name"),
                                                   json::field<&Att::role>("role").defaulted(),
                                               });
  return record;
}

json::Result<std::vector<Att>> deserialize_att(json::Reader& reader) { return json::read_from<std::vector<Att>>(reader); }

}  // namespace tavik::commands

#include "tavik/sync/sync_records.h"

namespace tavik::sync {

const json::Record<TombstoneRecord>& json_record(json::Tag<TombstoneRecord>) {
  static const json::Record<TombstoneRecord> record("TombstoneRecord",
                                                    {
                                                        json::field<&TombstoneRecord::v>("v"),
                                                        json::field<&TombstoneRecord::session>("session"),
                                                        json::field<&TombstoneRecord::seq>("seq"),
                                                        json::field<&TombstoneRecord::origin>("origin"),
                                                        json::field<&TombstoneRecord::sig_b64>("sig_b64"),
                                                    });
  return record;
}

const json::UnitEnum<GateSide>& json_enum(json::Tag<GateSide>) {
  static const json::UnitEnum<GateSide> names{{"desktop", GateSide::Desktop}, {"phone", GateSide::Phone}};
  return names;
}

std::string_view debug_out_of_date_side(OutOfDateSide side) {
  switch (side) {
    case OutOfDateSide::Desktop: return "Desktop";
    case OutOfDateSide::Phone: break;
  }
  return "Phone";
}

json::Result<std::string> serialize_tombstone_record(const TombstoneRecord& record) {
  return json::write(record, json::Style::Compact);
}

json::Result<std::string> serialize_hello_times(const HelloTimes& times) {
  return json::write(times, json::Style::Compact);
}

json::Result<std::string> serialize_gate_sides(const GateSides& sides) {
  return json::write(sides, json::Style::Compact);
}

}  // namespace tavik::sync

#pragma once
// Small records the sync protocol keeps for itself: the signed notice that a
// synced session was deleted, the time of each paired device's last hello,
// and the version gate's memory of which side of a link is out of date.
// All three are written compact; the two maps in ascending byte order of the
// device ids.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "tavik/json/json.h"

namespace tavik::sync {

// The signed notice that a synced session was deleted.
struct TombstoneRecord {
  std::uint32_t v = 1;
  std::string session;    // the phone session id ("tavik-" and 1 to 12 digits)
  std::uint64_t seq = 0;  // the origin's tombstone sequence number
  std::string origin;     // device id of the device that deleted and signed
  std::string sig_b64;    // the origin's Ed25519 signature, standard base64
  bool operator==(const TombstoneRecord&) const = default;
};

// Device id to the Unix time (whole seconds) of its last accepted hello.
// Signed: a time before 1970 read from the file is kept as it stands.
using HelloTimes = std::map<std::string, std::int64_t>;

// Which side of a stopped link speaks the older sync protocol.
enum class GateSide : std::uint8_t {
  Desktop,  // the phone is newer: this desktop is out of date
  Phone,    // the phone is older than this desktop
};
// The same side as the sync server's log lines name it.
using OutOfDateSide = GateSide;

// "Desktop" or "Phone": the side's name in the log line of a hello refused
// because one side is out of date (the JSON strings are lower case).
std::string_view debug_out_of_date_side(OutOfDateSide side);

// Device id to its side; a device whose link is fine has no entry.
using GateSides = std::map<std::string, GateSide>;

const json::Record<TombstoneRecord>& json_record(json::Tag<TombstoneRecord>);
const json::UnitEnum<GateSide>& json_enum(json::Tag<GateSide>);

json::Result<std::string> serialize_tombstone_record(const TombstoneRecord& record);
json::Result<std::string> serialize_hello_times(const HelloTimes& times);
json::Result<std::string> serialize_gate_sides(const GateSides& sides);

}  // namespace tavik::sync

#pragma once
// The refusals of the two pairing routes, with the HTTP status and the
// compact JSON body the sync server answers each with.
//
// Thread contract: pure; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::sync {

enum class PairingError : std::uint8_t {
  Malformed,      // 400: a body or header breaks a rule; unknown session
  BadPoint,       // 400: the X25519 exchange gave the all-zero secret
  BadKey,         // 403: the phone used another pairing code
  BadMac,         // 403: the MAC of the finishing request does not match
  CertMismatch,   // 403: certificate, key or device id differ from what was shown
  Closed,         // 409: no pairing window
  Expired,        // 410: the window ran out
  Internal,       // 500: the identity cannot be loaded or stored
  DeviceIdTaken,  // 409: another phone is paired under that device id
};

// "malformed", "bad_point", ...
std::string_view pairing_error_code(PairingError error);
std::uint16_t pairing_error_status(PairingError error);
// {"error":"<code>"}; for DeviceIdTaken also the "message" the user reads.
std::string pairing_error_body(PairingError error);

}  // namespace tavik::sync

#include "tavik/sync/pairing/pairing_error.h"

#include <optional>

#include "tavik/json/json.h"

namespace tavik::sync {

namespace {

constexpr std::string_view DEVICE_ID_TAKEN_MESSAGE =
    "A phone is already paired with this computer under that device id. Unpair it on the computer, then show a new "
    "key.";

struct PairingErrorBody {
  std::string error;
  std::optional<std::string> message;
};

const json::Record<PairingErrorBody>& json_record(json::Tag<PairingErrorBody>) {
  static const json::Record<PairingErrorBody> record(
      "PairingErrorBody", {
                              json::field<&PairingErrorBody::error>("error"),
                              json::field<&PairingErrorBody::message>("message").omit_none(),
                          });
  return record;
}

}  // namespace

std::string_view pairing_error_code(PairingError error) {
  switch (error) {
    case PairingError::Malformed: return "malformed";
    case PairingError::BadPoint: return "bad_point";
    case PairingError::BadKey: return "bad_key";
    case PairingError::BadMac: return "bad_mac";
    case PairingError::CertMismatch: return "cert_mismatch";
    case PairingError::Closed: return "closed";
    case PairingError::Expired: return "expired";
    case PairingError::Internal: return "internal";
    case PairingError::DeviceIdTaken: break;
  }
  return "device_id_taken";
}

std::uint16_t pairing_error_status(PairingError error) {
  switch (error) {
    case PairingError::Malformed:
    case PairingError::BadPoint: return 400;
    case PairingError::BadKey:
    case PairingError::BadMac:
    case PairingError::CertMismatch: return 403;
    case PairingError::Closed:
    case PairingError::DeviceIdTaken: return 409;
    case PairingError::Expired: return 410;
    case PairingError::Internal: break;
  }
  return 500;
}

std::string pairing_error_body(PairingError error) {
  PairingErrorBody body{std::string(pairing_error_code(error)), std::nullopt};
  if (error == PairingError::DeviceIdTaken) body.message = std::string(DEVICE_ID_TAKEN_MESSAGE);
  return json::write(body).value_or(std::string());
}

}  // namespace tavik::sync

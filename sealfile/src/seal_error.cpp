/*
 * Turns a SealError into readable text, and into an IoError for callers that handle only those.
 * Failures of the data map to illegal_byte_sequence, failures to have the right key to
 * permission_denied, and an I/O error passes through unchanged.
 */
#include "tavik/sealfile/seal_error.h"

namespace tavik::sealfile {

std::string SealError::to_string() const {
  switch (m_kind) {
    case Kind::Auth:
      return "sealed data did not authenticate";
    case Kind::Locked:
      return "the content key is locked";
    case Kind::OtherContentKey:
      return "sealed to another content key";
    case Kind::NoContentKey:
      return "this profile has no content key";
    case Kind::Format:
      return "not a sealed file: " + m_text;
    case Kind::Io:
      return io_error().to_string();
  }
  // Reached when m_kind matches none of the cases above; the text is then empty.
  return {};
}

base::IoError SealError::to_io_error() const {
  switch (m_kind) {
    case Kind::Auth:
    case Kind::Format:
      return base::IoError::custom(std::errc::illegal_byte_sequence, to_string());
    case Kind::Locked:
    case Kind::OtherContentKey:
    case Kind::NoContentKey:
      return base::IoError::custom(std::errc::permission_denied, to_string());
    case Kind::Io:
      return io_error();
  }
  return base::IoError::custom(std::errc::io_error, to_string());
}

}  // namespace tavik::sealfile

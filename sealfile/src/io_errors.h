#pragma once
// The I/O errors of our own that the sealed formats report.

#include <string>

#include "tavik/base/io_error.h"

namespace tavik::sealfile::detail {

// A stored segment or header ended before the bytes it must hold.
inline base::IoError unexpected_eof() {
  return base::IoError::custom(std::errc::io_error, "unexpected end of file");
}
// A file write accepted no bytes.
inline base::IoError write_zero() {
  return base::IoError::custom(std::errc::io_error, "failed to write whole buffer");
}
inline base::IoError invalid_data(std::string message) {
  return base::IoError::custom(std::errc::illegal_byte_sequence, std::move(message));
}
inline base::IoError other_error(std::string message) {
  return base::IoError::custom(std::errc::io_error, std::move(message));
}

}  // namespace tavik::sealfile::detail

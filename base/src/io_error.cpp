/*
 * Builds errors that carry either an errno or a message, with 0 in the errno field marking the
 * second kind.
 */
#include "tavik/base/io_error.h"

#include <cerrno>

namespace tavik::base {

IoError IoError::from_os(int errno_value) {
  return IoError(static_cast<std::errc>(errno_value), errno_value, {});
}

// Call it before anything else that may change errno.
IoError IoError::last_os_error() { return from_os(errno); }

IoError IoError::custom(std::errc kind, std::string message) {
  return IoError(kind, 0, std::move(message));
}

bool IoError::is(std::errc kind) const { return m_kind == kind; }

std::string IoError::to_string() const {
  if (m_os_error == 0) return m_message;
  return std::system_category().message(m_os_error) + " (os error " + std::to_string(m_os_error) + ")";
}

}  // namespace tavik::base

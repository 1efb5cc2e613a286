#pragma once
// The input/output error every file operation returns: either an error the
// operating system reported (with its errno) or one of our own with a kind
// and a message, such as invalid data found in a file.

#include <string>
#include <system_error>

namespace tavik::base {

class IoError {
 public:
  // An error the operating system reported.
  static IoError from_os(int errno_value);
  // The calling thread's current errno.
  static IoError last_os_error();
  // An error of our own: a kind and a message shown as it stands.
  static IoError custom(std::errc kind, std::string message);

  // The operating system's error number, or 0 for an error of our own.
  int os_error() const { return m_os_error; }
  bool is_os_error() const { return m_os_error != 0; }
  // Whether the error is of this kind (not found, permission denied ...).
  bool is(std::errc kind) const;
  std::errc kind() const { return m_kind; }

  // For an operating-system error its message, then " (os error N)";
  // otherwise the message of our own.
  std::string to_string() const;

 private:
  IoError(std::errc kind, int os_error, std::string message)
      : m_kind(kind), m_os_error(os_error), m_message(std::move(message)) {}

  std::errc m_kind;
  int m_os_error;
  std::string m_message;
};

}  // namespace tavik::base

#include <expected>

namespace tavik::base {
template <class T>
using IoResult = std::expected<T, IoError>;
}  // namespace tavik::base

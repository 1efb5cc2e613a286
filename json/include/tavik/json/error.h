#pragma once
// The one error every JSON read or write yields: a message and, when the
// source was JSON text, the line and column at which the reader stopped.

#include <cstddef>
#include <expected>
#include <string>

namespace tavik::json {

class Error {
 public:
  Error() = default;
  // An error without a position: read from an already parsed value, or
  // raised while writing.
  explicit Error(std::string message) : m_message(std::move(message)) {}
  // An error met in JSON text; line counted from 1, column in bytes.
  Error(std::string message, std::size_t line, std::size_t column)
      : m_message(std::move(message)), m_line(line), m_column(column), m_has_position(true) {}

  // The message alone, for example "missing field `index`".
  const std::string& message() const { return m_message; }
  bool has_position() const { return m_has_position; }
  std::size_t line() const { return m_line; }
  std::size_t column() const { return m_column; }

  // The message followed by " at line L column C" when the error has a
  // position; otherwise the message alone.
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  std::string m_message;
  std::size_t m_line = 0;
  std::size_t m_column = 0;
  bool m_has_position = false;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace tavik::json

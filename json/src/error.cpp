/*
 * Words an error, adding line and column only when it has a position.
 */
#include "tavik/json/error.h"

#include <fmt/format.h>

namespace tavik::json {

std::string Error::to_string() const {
  if (!m_has_position) return m_message;
  return fmt::format("{} at line {} column {}", m_message, m_line, m_column);
}

}  // namespace tavik::json

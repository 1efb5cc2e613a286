/*
 * Turns a provider error into text by visiting the variant it holds; the visitor has one overload
 * per kind, and a Message passes through as it is, with no prefix.
 */
#include "tavik/providers_local/provider_error.h"

#include <fmt/format.h>

namespace tavik::providers_local {

std::string ProviderError::to_string() const {
  struct Display {
    std::string operator()(const Http& e) const { return "http error: " + e.text; }
    std::string operator()(const Status& e) const {
      return fmt::format("provider returned non-success status {}: {}", e.status, e.body);
    }
    std::string operator()(const Decode& e) const { return "response decode error: " + e.text; }
    std::string operator()(const Message& e) const { return e.text; }
  };
  return std::visit(Display{}, m_kind);
}

}  // namespace tavik::providers_local

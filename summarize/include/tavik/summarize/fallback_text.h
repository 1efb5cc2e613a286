#pragma once
// The text a caller names, else the one a record holds: the model a finalize
// request names, else the model of the configured provider. None when
// neither has one; the caller then falls back on its own.
//
// Pure; any thread.

#include <optional>
#include <string>

namespace tavik::summarize {

template <class Record>
std::optional<std::string> or_fallback_text(const std::optional<std::string>& text, const std::optional<Record>& record,
                                            std::optional<std::string> Record::*member) {
  if (text) return text;
  if (record && (*record).*member) return (*record).*member;
  return std::nullopt;
}

}  // namespace tavik::summarize

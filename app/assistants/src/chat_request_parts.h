#pragma once
// What the one-shot chat client and the streamed chat turn build their
// provider requests from.

#include <string>
#include <variant>

#include "tavik/json/json.h"
#include "tavik/summarize/chat_transport.h"

namespace tavik::assistants::chat_request {

inline constexpr double TEMPERATURE = 0.2;

inline std::string compact(const json::Value& value) { return json::write(value).value_or(std::string()); }

// A model that takes only its default temperature answers 400 naming the
// temperature as an unsupported value; the request is then sent again
// without one.
inline bool temperature_refused(const summarize::HttpError& failure) {
  const auto* status = std::get_if<summarize::HttpError::Status>(&failure.kind);
  return status != nullptr && status->status == 400 && status->body.find("temperature") != std::string::npos &&
         status->body.find("unsupported_value") != std::string::npos;
}

}  // namespace tavik::assistants::chat_request

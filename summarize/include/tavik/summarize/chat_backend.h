#pragma once
// The one interface every language-model request of the summarization
// engine goes through: a system prompt, one user message, the name of the
// structured output and its JSON Schema go in; the JSON value the model
// produced comes out, or a SummarizeError.
//
// Backends: OpenAI-compatible (openai_backend.h), messages API
// (anthropic_backend.h), cloud gateway (gateway_backend.h), and the
// built-in model's worker.
//
// Thread contract: a backend holds only what it was built with; complete()
// changes nothing, so calls on one backend may overlap. complete() blocks
// the calling thread for the whole exchange: call it from worker threads.

#include <expected>
#include <string_view>

#include "tavik/json/value.h"
#include "tavik/summarize/summarize_error.h"

namespace tavik::summarize {

class ChatBackend {
 public:
  virtual ~ChatBackend() = default;

  // `name` names the schema or tool at the provider ("emit_summary",
  // "emit_chapters", "emit_polished") and labels the exchange in logs and
  // error texts. The value comes back as the provider produced it: checking
  // it against the schema is the caller's work.
  virtual std::expected<json::Value, SummarizeError> complete(std::string_view system, std::string_view user,
                                                              std::string_view name,
                                                              const json::Value& schema) const = 0;
};

}  // namespace tavik::summarize

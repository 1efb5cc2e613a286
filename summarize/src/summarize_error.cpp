/*
 * Gives every kind of summarize error its message text, choosing the wording by the alternative
 * held in m_kind.
 */
#include "tavik/summarize/summarize_error.h"

#include <fmt/format.h>

namespace tavik::summarize {

std::string SummarizeError::to_string() const {
  // std::visit needs an overload for each alternative, so a new error kind without one here does
  // not compile. Most kinds put a prefix before their detail; a Provider message is passed on
  // unchanged and must make sense alone.
  struct Display {
    std::string operator()(const MissingEnv& e) const { return fmt::format("missing env var {}", e.name); }
    std::string operator()(const Http& e) const { return "http error: " + e.text; }
    std::string operator()(const Provider& e) const { return e.message; }
    std::string operator()(const Parse& e) const { return "could not parse provider response: " + e.text; }
    std::string operator()(const Validation& e) const {
      return "model output failed validation after retries: " + e.text;
    }
    std::string operator()(const ContextTooSmall& e) const {
      return fmt::format(
          "the model's context length ({} tokens) is too small for a summary request: about {} tokens are needed. "
          "Raise the context length in the provider's settings.",
          e.context_tokens, e.needed_tokens);
    }
    std::string operator()(const Local& e) const { return "Built-in model failed: " + e.text; }
  };
  return std::visit(Display{}, m_kind);
}

}  // namespace tavik::summarize

/*
 * Builds one error of each listed kind and compares its to_string() with the exact text, so a
 * change of wording fails here.
 */
#include "tavik/summarize/summarize_error.h"

#include <gtest/gtest.h>

namespace tavik::summarize {
namespace {

TEST(SummarizeErrors, ShowTheirFixedTexts) {
  struct Case {
    SummarizeError error;
    std::string text;
  };
  // Not all that an error carries is shown: Provider holds 500, but its text is the message alone.
  // ContextTooSmall takes the needed tokens first and the limit second, while the text names 4096
  // before 9000.
  const Case cases[] = {
      {SummarizeError::MissingEnv{"ANTHROPIC_API_KEY"}, "missing env var ANTHROPIC_API_KEY"},
      {SummarizeError::Http{"Connection refused"}, "http error: Connection refused"},
      {SummarizeError::Provider{"emit_summary failed: x", 500}, "emit_summary failed: x"},
      {SummarizeError::Parse{"no choices[0].message.content"},
       "could not parse provider response: no choices[0].message.content"},
      {SummarizeError::Validation{"tldr too long"}, "model output failed validation after retries: tldr too long"},
      {SummarizeError::ContextTooSmall{9000, 4096},
       "the model's context length (4096 tokens) is too small for a summary request: about 9000 tokens are needed. "
       "Raise the context length in the provider's settings."},
      {SummarizeError::Local{"empty reply"}, "Built-in model failed: empty reply"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

}  // namespace
}  // namespace tavik::summarize

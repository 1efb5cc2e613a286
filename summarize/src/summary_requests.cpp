/*
 * Sends summary prompts to the chat backend and turns the replies into typed summaries. The
 * request template makes a single call and reads its reply; ask adds clipping, validation and
 * follow-up calls whose prompt says what went wrong. The public functions pick the shape for these
 * templates. summary_prompt_overhead estimates the cost of a request without its transcript, which
 * the engine needs to plan its windows.
 */
#include "tavik/summarize/summary_requests.h"

#include "log_targets.h"
#include "summary_shapes.h"
#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/summarize/meeting_prompt.h"
#include "tavik/summarize/transcript_windows.h"

namespace tavik::summarize {
namespace {

using detail::ClassicShape;
using detail::SectionedShape;

constexpr std::uint64_t OVERHEAD_SLACK = 64;

template <class Shape>
std::expected<typename Shape::Summary, SummarizeError> request(const ChatBackend& backend, std::string_view prompt,
                                                               const json::Value& schema) {
  auto value = backend.complete(summary_system_prompt(), prompt, SUMMARY_TOOL_NAME, schema);
  // A backend error passes through unchanged, and a reply that does not read as the shape becomes
  // a Parse error. That kind matters, since ask repeats a failed first request only for Parse.
  if (!value) return std::unexpected(std::move(value.error()));
  auto summary = Shape::read(*value);
  if (!summary) return std::unexpected(SummarizeError(SummarizeError::Parse{"tool input: " + summary.error()}));
  return std::move(*summary);
}

// Makes at most three requests. If the first reply does not parse and the second parses but holds
// an over-long string, a third goes out, and any failure of that one is final.
template <class Shape>
std::expected<typename Shape::Summary, SummarizeError> ask(const ChatBackend& backend, std::string_view prompt,
                                                           const json::Value& schema, std::string_view reminder) {
  auto summary = request<Shape>(backend, prompt, schema);
  if (!summary) {
    const auto* misfit = std::get_if<SummarizeError::Parse>(&summary.error().kind());
    if (misfit == nullptr) return summary;
    // The failure's own text, never the prompt: prompts carry the user's
    // meeting.
    TAVIK_LOG_WARN(log_target::ENGINE, "summary reply did not fit the schema, asking once more: {}", misfit->text);
    std::string again(prompt);
    again.append("\n\n[Your previous response did not fit the schema (").append(misfit->text).append("). ");
    again.append(reminder).append("]");
    summary = request<Shape>(backend, again, schema);
    if (!summary) return summary;
  }

  // Clipping comes first, so a long lead text or too many items does not cost another request.
  SummaryCheck check = Shape::clip_and_validate(*summary);
  if (check) return summary;
  TAVIK_LOG_WARN(log_target::ENGINE, "summary reply broke a size limit, asking once more: {}", check.error());
  // Starts again from the original prompt, so an earlier note about the schema is not carried
  // along.
  std::string again(prompt);
  again.append("\n\n[Reminder: output MUST satisfy the schema and size limits. Previous attempt failed: ");
  again.append(check.error()).append("]");
  summary = request<Shape>(backend, again, schema);
  if (!summary) return summary;
  check = Shape::clip_and_validate(*summary);
  if (!check) return std::unexpected(SummarizeError(SummarizeError::Validation{std::move(check.error())}));
  return summary;
}

}  // namespace

std::uint64_t summary_prompt_overhead(const MeetingInput& input, const json::Value& schema) {
  const std::uint64_t system = estimate_tokens(summary_system_prompt());
  const auto schema_text = json::write(schema);
  // A schema that cannot be written counts as 0 tokens and does not fail the estimate.
  const std::uint64_t schema_cost = schema_text ? estimate_tokens(*schema_text) : 0;
  MeetingInput fixed_parts = input;
  fixed_parts.transcript.clear();
  // Part info is passed as it is for window requests, so the estimate is taken from a prompt built
  // the same way, with an empty transcript.
  const std::uint64_t prompt = estimate_tokens(build_meeting_prompt(fixed_parts, PartInfo{1, 1}));
  // With estimates of 300, 200 and 100 tokens the result is 664.
  return system + schema_cost + prompt + OVERHEAD_SLACK;
}

// One attempt with neither clipping nor validation, so the caller has to apply the limits;
// ask_classic_summary does both.
std::expected<SummaryStructured, SummarizeError> request_classic_summary(const ChatBackend& backend,
                                                                         std::string_view prompt,
                                                                         const json::Value& schema) {
  return request<ClassicShape>(backend, prompt, schema);
}

std::expected<SectionedSummary, SummarizeError> request_sectioned_summary(const ChatBackend& backend,
                                                                          std::string_view prompt,
                                                                          const json::Value& schema) {
  return request<SectionedShape>(backend, prompt, schema);
}

std::expected<SummaryStructured, SummarizeError> ask_classic_summary(const ChatBackend& backend,
                                                                     std::string_view prompt,
                                                                     const json::Value& schema,
                                                                     std::string_view reminder) {
  return ask<ClassicShape>(backend, prompt, schema, reminder);
}

std::expected<SectionedSummary, SummarizeError> ask_sectioned_summary(const ChatBackend& backend,
                                                                      std::string_view prompt,
                                                                      const json::Value& schema,
                                                                      std::string_view reminder) {
  return ask<SectionedShape>(backend, prompt, schema, reminder);
}

}  // namespace tavik::summarize

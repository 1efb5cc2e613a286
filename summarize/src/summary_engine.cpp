/*
 * Turns one meeting into a finished summary record. The schema for the wanted shape is built
 * first, because its token cost is part of the overhead that decides whether the transcript goes
 * out whole or in windows. The requests then run one after another, several results are folded
 * into one and checked again, and the outcome is stored with its rendered Markdown. An error at
 * any stage ends the call, so no partial summary is returned.
 */
#include "tavik/summarize/summary_engine.h"

#include <vector>

#include "summary_shapes.h"
#include "tavik/summarize/context_budget.h"
#include "tavik/summarize/meeting_prompt.h"
#include "tavik/summarize/summarizer.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/summarize/transcript_windows.h"

namespace tavik::summarize {
namespace {

// The transcript's plan for one call: one request with the whole of it,
// or these windows.
struct Plan {
  // When true, windows is empty and not read. When false, plan_requests has made sure there is at
  // least one window.
  bool whole = true;
  std::vector<std::string> windows;
};

std::expected<Plan, SummarizeError> plan_requests(const MeetingInput& input, const json::Value& schema,
                                                  std::optional<std::uint32_t> context_tokens) {
  // Without a known context nothing is estimated: the whole transcript
  // goes, however long.
  if (!context_tokens) return Plan{};
  // Overhead is the part of a request that is not transcript, so it has to be measured with the
  // same schema that is sent later.
  const std::uint64_t overhead = summary_prompt_overhead(input, schema);
  const std::uint64_t transcript = estimate_tokens(input.transcript);
  const ContextBudget budget = context_budget(*context_tokens, overhead);
  // A transcript exactly as large as the room still goes whole.
  if (transcript <= budget.room) return Plan{};
  // The first figure in the error is the size needed, the second the size given. With an overhead
  // of 900 and a reserve of 1000, the need is 1900 plus MIN_WINDOW_ROOM.
  if (budget.room < MIN_WINDOW_ROOM) {
    return std::unexpected(SummarizeError(
        SummarizeError::ContextTooSmall{overhead + budget.reserve + MIN_WINDOW_ROOM, *context_tokens}));
  }
  Plan plan{false, split_transcript_windows(input.transcript, budget.room)};
  // Too long for one request yet no turn to cut (headings and notes only):
  // sending nothing would come back as an empty summary blamed on the
  // model, so say what the whole transcript would need instead.
  if (plan.windows.empty()) {
    return std::unexpected(
        SummarizeError(SummarizeError::ContextTooSmall{overhead + budget.reserve + transcript, *context_tokens}));
  }
  return plan;
}

// The ask of each shape (clipped and validated results).
std::expected<SummaryStructured, SummarizeError> ask_shape(detail::ClassicShape, const ChatBackend& backend,
                                                           std::string_view prompt, const json::Value& schema,
                                                           std::string_view reminder) {
  return ask_classic_summary(backend, prompt, schema, reminder);
}

std::expected<SectionedSummary, SummarizeError> ask_shape(detail::SectionedShape, const ChatBackend& backend,
                                                          std::string_view prompt, const json::Value& schema,
                                                          std::string_view reminder) {
  return ask_sectioned_summary(backend, prompt, schema, reminder);
}

// Runs the plan for one shape and returns the classic fields paired with the rendered Markdown.
// The empty Shape{} argument picks the ask_shape overload at compile time, so both shapes share
// this control flow.
template <class Shape>
std::expected<std::pair<SummaryStructured, std::string>, SummarizeError> summarize_shape(
    const ChatBackend& backend, const MeetingInput& input, const json::Value& schema, const Plan& plan,
    std::string_view reminder) {
  std::vector<typename Shape::Summary> results;
  if (plan.whole) {
    auto summary = ask_shape(Shape{}, backend, build_meeting_prompt(input, std::nullopt), schema, reminder);
    if (!summary) return std::unexpected(std::move(summary.error()));
    results.push_back(std::move(*summary));
  } else {
    // The copy keeps the other inputs the same for each window; only its transcript is replaced.
    MeetingInput window_input = input;
    for (std::size_t i = 0; i < plan.windows.size(); ++i) {
      window_input.transcript = plan.windows[i];
      // Parts count from 1: with three windows the prompts carry 1 of 3, 2 of 3 and 3 of 3.
      const std::string prompt = build_meeting_prompt(window_input, PartInfo{i + 1, plan.windows.size()});
      auto summary = ask_shape(Shape{}, backend, prompt, schema, reminder);
      // The first failing window ends the call; later ones are not asked.
      if (!summary) return std::unexpected(std::move(summary.error()));
      results.push_back(std::move(*summary));
    }
  }

  // A single result was clipped and validated by its ask.
  if (results.size() == 1) return Shape::finish(results.front(), input.title);
  // Each window passed the limits on its own, which says nothing about the folded result, so that
  // is clipped and validated again. No further request is made here: a failure ends the call.
  typename Shape::Summary folded = Shape::fold(results);
  if (auto check = Shape::clip_and_validate(folded); !check) {
    return std::unexpected(SummarizeError(SummarizeError::Validation{std::move(check.error())}));
  }
  return Shape::finish(folded, input.title);
}

}  // namespace

std::expected<SessionSummary, SummarizeError> summarize_session(const ChatBackend& backend,
                                                                std::string_view provider, std::string_view model,
                                                                const MeetingInput& input,
                                                                std::int64_t generated_at_unix_seconds,
                                                                std::optional<std::uint32_t> context_tokens,
                                                                std::string_view reminder) {
  const json::Value schema = summary_schema(input.output);
  auto plan = plan_requests(input, schema, context_tokens);
  if (!plan) return std::unexpected(std::move(plan.error()));

  // Both branches give the same pair type, so the code below does not depend on the shape.
  auto content = input.output == OutputShape::Sectioned
                     ? summarize_shape<detail::SectionedShape>(backend, input, schema, *plan, reminder)
                     : summarize_shape<detail::ClassicShape>(backend, input, schema, *plan, reminder);
  if (!content) return std::unexpected(std::move(content.error()));

  return new_session_summary(input.session_id, std::string(provider), std::string(model), generated_at_unix_seconds,
                             summary_inputs_hash(input, provider, model), std::move(content->first),
                             std::move(content->second));
}

std::expected<SessionSummary, SummarizeError> Summarizer::summarize(const MeetingInput& input,
                                                                    std::int64_t generated_at_unix_seconds) const {
  // The name and model of this object end up in the record's produced_by field. The backend must
  // be set before the call, as it is dereferenced here.
  return summarize_session(*backend, name(), model(), input, generated_at_unix_seconds, context_tokens, reminder);
}

}  // namespace tavik::summarize

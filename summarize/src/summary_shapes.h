#pragma once
// The two summary shapes as the request layer and the engine handle them:
// how a reply reads, how a summary is clipped and checked, how window
// results fold, and what the stored record keeps of it (the classic fields
// and the Markdown). A sectioned summary keeps its sections only in the
// Markdown.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavik/json/value.h"
#include "tavik/summarize/reply_reading.h"
#include "tavik/summarize/summary_limits.h"
#include "tavik/summarize/summary_markdown.h"
#include "tavik/summarize/window_fold.h"

namespace tavik::summarize::detail {

struct ClassicShape {
  using Summary = SummaryStructured;
  static std::expected<Summary, std::string> read(const json::Value& value) { return parse_structured_summary(value); }
  static SummaryCheck clip_and_validate(Summary& summary) {
    clip_classic_summary(summary);
    return validate_classic_summary(summary);
  }
  static Summary fold(const std::vector<Summary>& windows) { return fold_classic_windows(windows); }
  static std::pair<SummaryStructured, std::string> finish(const Summary& summary,
                                                          const std::optional<std::string>& title) {
    return {summary, render_summary_markdown(summary, title)};
  }
};

struct SectionedShape {
  using Summary = SectionedSummary;
  static std::expected<Summary, std::string> read(const json::Value& value) { return parse_sectioned_summary(value); }
  static SummaryCheck clip_and_validate(Summary& summary) {
    clip_sectioned_summary(summary);
    return validate_sectioned_summary(summary);
  }
  static Summary fold(const std::vector<Summary>& windows) { return fold_sectioned_windows(windows); }
  static std::pair<SummaryStructured, std::string> finish(const Summary& summary,
                                                          const std::optional<std::string>& title) {
    return {structured_from_sectioned(summary), render_sections_markdown(summary, title)};
  }
};

}  // namespace tavik::summarize::detail

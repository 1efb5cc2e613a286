/*
 * Keeps summaries within fixed size limits in two steps. Clipping shortens what can be cut without
 * asking the model again: lead text, surplus action items and surplus sections. Validation then
 * reports the first broken rule as a message, so after clipping only an over-long string or an
 * empty summary can still fail. Text limits count UTF-8 characters, not bytes. The messages are
 * more than log text, since the request layer quotes them in its follow-up prompt.
 */
#include "tavik/summarize/summary_limits.h"

#include <fmt/format.h>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/utf8.h"

namespace tavik::summarize {
namespace {

constexpr std::string_view STRING_CAP_MESSAGE = "a string field exceeds the per-string cap";

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u; }

// Counted at every byte that does not continue a multi-byte sequence, so no
// decoding is needed.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text) count += continues_character(byte) ? 0 : 1;
  return count;
}

// Returns the byte length of the first chars characters, or the full size if the text is shorter.
// A cut there does not split a character: for "né!" and 2 characters the loop stops at byte 3,
// where the third character starts.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (continues_character(text[i])) continue;
    if (count == chars) return i;
    ++count;
  }
  return text.size();
}

// The byte offset of the last White_Space character, or npos.
std::size_t last_white_space(std::string_view text) {
  std::size_t found = std::string_view::npos;
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs over the continuation bytes so that a blank of several bytes, such as the three-byte
    // U+3000, is tested as a whole.
    std::size_t end = i + 1;
    while (end < text.size() && continues_character(text[end])) ++end;
    if (base::is_unicode_blank(text.substr(i, end - i))) found = i;
    i = end;
  }
  return found;
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = base::trim_unicode_white(text);
  // Returned early because the pointer subtraction below needs a view that points into text.
  if (trimmed.empty()) return trimmed;
  // Puts back the leading white space that the two-sided trim removed: for "  ab " the trimmed
  // view starts at offset 2 with length 2, so the first four bytes are kept.
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool over_cap(std::string_view text) { return char_count(text) > STRING_FIELD_MAX_CHARS; }

bool any_over_cap(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    if (over_cap(text)) return true;
  }
  return false;
}

// Only the task is measured; owner and due are not.
bool any_task_over_cap(const std::vector<ActionItem>& items) {
  for (const ActionItem& item : items) {
    if (over_cap(item.task)) return true;
  }
  return false;
}

SummaryCheck check_failed(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

// Text within the limit comes back unchanged, trailing white space included. Longer text ends at a
// sentence mark if there is one, else before the last white space, else at the limit itself.
std::string truncate_chars(std::string_view text) {
  if (char_count(text) <= LEAD_TEXT_MAX_CHARS) return std::string(text);
  std::string_view kept = text.substr(0, prefix_bytes(text, LEAD_TEXT_MAX_CHARS));
  // The last mark inside the limit wins, however early it stands: if the kept part is "Done. We
  // then went on" the result is "Done."
  if (const std::size_t end = kept.find_last_of(".!?"); end != std::string_view::npos) {
    kept = kept.substr(0, end + 1);
  } else if (const std::size_t white = last_white_space(kept); white != std::string_view::npos) {
    kept = kept.substr(0, white);
  }
  return std::string(trim_end(kept));
}

void clip_classic_summary(SummaryStructured& summary) {
  if (const std::size_t before = char_count(summary.tldr); before > LEAD_TEXT_MAX_CHARS) {
    summary.tldr = truncate_chars(summary.tldr);
    TAVIK_LOG_INFO(log_target::MODEL, "summary: tldr clipped from {} to {} chars", before, char_count(summary.tldr));
  }
  // Surplus items are dropped from the end, so the first ones in the reply survive.
  if (summary.action_items.size() > ACTION_ITEMS_MAX) summary.action_items.resize(ACTION_ITEMS_MAX);
}

void clip_sectioned_summary(SectionedSummary& summary) {
  if (const std::size_t before = char_count(summary.exec_summary); before > LEAD_TEXT_MAX_CHARS) {
    summary.exec_summary = truncate_chars(summary.exec_summary);
    TAVIK_LOG_INFO(log_target::MODEL, "analysis: exec_summary clipped from {} to {} chars", before,
                   char_count(summary.exec_summary));
  }
  if (summary.action_items.size() > ACTION_ITEMS_MAX) summary.action_items.resize(ACTION_ITEMS_MAX);
  if (summary.sections.size() > SECTIONS_MAX) summary.sections.resize(SECTIONS_MAX);
}

SummaryCheck validate_classic_summary(const SummaryStructured& summary) {
  if (const std::size_t chars = char_count(summary.tldr); chars > LEAD_TEXT_MAX_CHARS) {
    return check_failed(fmt::format("tldr too long: {} > {}", chars, LEAD_TEXT_MAX_CHARS));
  }
  if (summary.action_items.size() > ACTION_ITEMS_MAX) {
    return check_failed(fmt::format("too many action items: {}", summary.action_items.size()));
  }
  if (any_task_over_cap(summary.action_items) || any_over_cap(summary.decisions) ||
      any_over_cap(summary.open_questions) || any_over_cap(summary.key_topics)) {
    return check_failed(std::string(STRING_CAP_MESSAGE));
  }
  // Blank lead text is accepted as long as one of the lists holds an entry.
  if (base::is_unicode_blank(summary.tldr) && summary.action_items.empty() && summary.decisions.empty() &&
      summary.open_questions.empty() && summary.key_topics.empty()) {
    return check_failed("summary is empty");
  }
  return {};
}

SummaryCheck validate_sectioned_summary(const SectionedSummary& summary) {
  if (char_count(summary.exec_summary) > LEAD_TEXT_MAX_CHARS) return check_failed("exec_summary too long");
  if (summary.sections.size() > SECTIONS_MAX)
    return check_failed(fmt::format("too many sections: {}", summary.sections.size()));
  if (summary.action_items.size() > ACTION_ITEMS_MAX) {
    return check_failed(fmt::format("too many action items: {}", summary.action_items.size()));
  }
  // The cap applies to the heading and to each content entry separately, not to their total.
  for (const Section& section : summary.sections) {
    if (over_cap(section.heading) || any_over_cap(section.content))
      return check_failed(std::string(STRING_CAP_MESSAGE));
  }
  if (any_task_over_cap(summary.action_items)) return check_failed(std::string(STRING_CAP_MESSAGE));
  if (base::is_unicode_blank(summary.exec_summary) && summary.sections.empty() && summary.action_items.empty()) {
    return check_failed("summary is empty");
  }
  return {};
}

}  // namespace tavik::summarize

#pragma once
// Tag suggestions, without a language model: the tags of the latest
// finished session of the same meeting (same calendar event, or the same
// title unless it is a generic one such as "standup"), and the tags whose
// vocabulary terms (or name) occur often enough in the transcript.
// Suggestions the user declines are kept per session as dismissed.
//
// The vocabulary matching is kept per session in a least-recently-used
// cache of 256 entries, reused while neither the transcript nor the tag
// list changed.
//
// Thread contract: blocking file work; run on a blocking task, never the UI
// thread. The cache has its own lock; the three changing bodies take the
// session meta lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/commands/tags_records.h"
#include "tavik/foundation/app_error.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/record.h"
#include "tavik/library/library_rows.h"

namespace tavik::assistants {

struct LastTimeTags {
  std::string source_session_id;
  std::vector<std::string> tag_ids;  // never empty
  bool operator==(const LastTimeTags&) const = default;
};

struct TermHit {
  std::string term;
  std::uint32_t count = 0;
  bool operator==(const TermHit&) const = default;
};

struct VocabSuggestion {
  std::string tag_id;
  std::uint32_t total_hits = 0;
  std::vector<TermHit> evidence;
  bool operator==(const VocabSuggestion&) const = default;
};

struct TagSuggestions {
  std::optional<LastTimeTags> last_time;
  std::vector<VocabSuggestion> vocab;
  bool operator==(const TagSuggestions&) const = default;
};

const json::Record<LastTimeTags>& json_record(json::Tag<LastTimeTags>);
const json::Record<TermHit>& json_record(json::Tag<TermHit>);
const json::Record<VocabSuggestion>& json_record(json::Tag<VocabSuggestion>);
const json::Record<TagSuggestions>& json_record(json::Tag<TagSuggestions>);

inline constexpr std::size_t SUGGESTION_CACHE_ENTRIES = 256;

std::expected<TagSuggestions, foundation::AppError> suggest_tags_for_session(const foundation::AppState& state,
                                                                             std::string_view session_id);
std::expected<std::optional<LastTimeTags>, foundation::AppError> suggest_tags_prerecord(
    const foundation::AppState& state, const std::optional<std::string>& title,
    const std::optional<recording::CalendarLink>& calendar);

// Error: Config "write meta.json: {error}".
std::expected<void, foundation::AppError> apply_tag_suggestions(const foundation::AppState& state,
                                                                std::string_view session_id,
                                                                const std::vector<std::string>& tag_ids,
                                                                const std::vector<std::string>& dismiss_tag_ids);
std::expected<void, foundation::AppError> dismiss_tag_suggestions(const foundation::AppState& state,
                                                                  std::string_view session_id,
                                                                  const std::vector<std::string>& tag_ids);
std::expected<void, foundation::AppError> undismiss_tag_suggestions(const foundation::AppState& state,
                                                                    std::string_view session_id,
                                                                    const std::vector<std::string>& tag_ids);

// The parts, for tests.
std::vector<VocabSuggestion> compute_vocab_suggestions(const std::vector<commands::Tag>& tags, std::string_view text);
// Both already lower-cased.
std::uint32_t count_term_hits(std::u32string_view text, std::u32string_view term);
std::string normalize_title(std::string_view title);
bool is_generic_title(std::string_view normalized);
const library::LibraryRow* find_previous_session(const std::vector<library::LibraryRow>& rows,
                                                 const std::optional<std::string>& excluded,
                                                 const std::optional<std::string>& title,
                                                 const std::optional<recording::CalendarLink>& calendar);
// Entries held by the suggestion cache now.
std::size_t suggestion_cache_size();

}  // namespace tavik::assistants

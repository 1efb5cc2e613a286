#pragma once
// The words a recording's transcription is primed with: the attendees'
// names and the vocabulary of the session's tags, which become Whisper's
// initial prompt. Also the text clipping the tag store applies when a tag's
// texts are saved.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/finalize/finalize_context.h"

namespace tavik::finalize {

// Every entry trimmed, empty ones dropped, the first occurrence of each
// exact text kept; order: `first`, then `a`, then `b`.
std::vector<std::string> merge_hint_lists(const std::optional<std::string>& first, const std::vector<std::string>& a,
                                          const std::vector<std::string>& b);

// A vocabulary text split at commas and line feeds, pieces trimmed, empty
// ones dropped, the first occurrence of each kept.
std::vector<std::string> split_vocab_terms(std::string_view vocabulary);

// The vocabulary words of the session's tags: for each id in order the
// first tag with that id; a word counts once across all the tags.
std::vector<std::string> tag_vocab_hints(const std::vector<TagVocabulary>& tags,
                                         const std::vector<std::string>& tag_ids);

// The live engines' hints of a new recording: `first`, then `terms`, then
// `names`, each trimmed, empty ones dropped, and an item equal to an
// earlier one ignoring case (in every script) dropped, so the earliest
// form of a word stays.
std::vector<std::string> build_recognition_hints(const std::optional<std::string>& first,
                                                 const std::vector<std::string>& terms,
                                                 const std::vector<std::string>& names);

// As tag_vocab_hints, but a word equal to an earlier one ignoring case is
// dropped (the first form stays).
std::vector<std::string> tag_vocab_terms(const std::vector<TagVocabulary>& tags,
                                         const std::vector<std::string>& tag_ids);

// Trimmed; none when absent or empty after trimming; else at most the
// first 2048 characters (code points, not bytes).
std::optional<std::string> clip_optional_text(const std::optional<std::string_view>& text);

}  // namespace tavik::finalize

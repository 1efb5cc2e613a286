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

// A vocabulary text split at commas and line feeds, pieces trimmed, empty
// ones dropped, the first occurrence of each kept.
std::vector<std::string> split_vocab_terms(std::string_view vocabulary);

// The recognition hints, live and batch alike: `first`, then `earlier`,
// then `later`, each trimmed, empty ones dropped, and an item equal to an
// earlier one ignoring case (in every script) dropped, so the earliest
// form of a word stays. A new recording's live engines get the tag terms
// then the attendees' names; the batch pass the names then the terms.
std::vector<std::string> build_recognition_hints(const std::optional<std::string>& first,
                                                 const std::vector<std::string>& earlier,
                                                 const std::vector<std::string>& later);

// The vocabulary words of the session's tags: for each id in order the
// first tag with that id; a word counts once across all the tags, a word
// equal to an earlier one ignoring case is dropped (the first form stays).
std::vector<std::string> tag_vocab_terms(const std::vector<TagVocabulary>& tags,
                                         const std::vector<std::string>& tag_ids);

// Trimmed; none when absent or empty after trimming; else at most the
// first 2048 characters (code points, not bytes).
std::optional<std::string> clip_optional_text(const std::optional<std::string_view>& text);

}  // namespace tavik::finalize

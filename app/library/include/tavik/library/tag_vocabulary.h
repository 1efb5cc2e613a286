#pragma once
// The profile's tags as the recognition hints read them: each tag's id and
// vocabulary, for the live engines of a new recording and for the prompt of
// a full transcription pass alike.
//
// Thread contract: any thread (tags.json through the store's cache).

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "tavik/finalize/finalize_context.h"

namespace tavik::library {

// The tags of tags.json in stored order; the store's read error as text.
std::expected<std::vector<finalize::TagVocabulary>, std::string> load_tag_vocabularies(
    const std::filesystem::path& profile);

}  // namespace tavik::library

/*
 * Loads the tags through the cache and reduces each to its id and vocabulary, keeping their order.
 * A failed load is returned as display text instead of an AppError.
 */
#include "tavik/library/tag_vocabulary.h"

#include "tavik/foundation/app_error.h"
#include "tavik/library/tag_store.h"

namespace tavik::library {

std::expected<std::vector<finalize::TagVocabulary>, std::string> load_tag_vocabularies(
    const std::filesystem::path& profile) {
  auto tags = load_tags(profile);
  if (!tags) return std::unexpected(foundation::display_app_error(tags.error()));
  std::vector<finalize::TagVocabulary> vocabularies;
  vocabularies.reserve(tags->tags.size());
  // A tag without a vocabulary still gets an entry, so the result has one per tag.
  for (const commands::Tag& tag : tags->tags) vocabularies.push_back({tag.id, tag.vocab_md});
  return vocabularies;
}

}  // namespace tavik::library

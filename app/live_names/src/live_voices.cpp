// The enrolled voices of live speaker naming.

#include "tavik/live_names/live_voices.h"

#include <cmath>

#include "tavik/base/utf8.h"
#include "tavik/library/contact_store.h"
#include "tavik/vault/vault_state.h"

namespace tavik::live_names {

namespace {

// Whether the name, trimmed of Unicode white space and lower-cased, is "me".
// No character but "M" and "E" has "m" or "e" as its full lower-case form,
// so an ASCII comparison of the trimmed text gives the same answer as the
// Unicode mapping.
bool names_me(std::string_view name) {
  const std::string_view trimmed = base::trim_unicode_white(name);
  return trimmed.size() == 2 && (trimmed[0] == 'm' || trimmed[0] == 'M') && (trimmed[1] == 'e' || trimmed[1] == 'E');
}

}  // namespace

std::optional<std::vector<float>> embedding_centroid(const std::vector<std::vector<float>>& embeddings) {
  if (embeddings.empty()) return std::nullopt;
  const std::size_t dim = embeddings.front().size();
  std::vector<float> sum(dim, 0.0f);
  bool summed = false;
  for (const auto& embedding : embeddings) {
    if (embedding.size() != dim) continue;
    for (std::size_t i = 0; i < dim; ++i) sum[i] += embedding[i];
    summed = true;
  }
  if (!summed) return std::nullopt;
  float squares = 0.0f;
  for (const float value : sum) squares += value * value;
  if (squares == 0.0f || std::isnan(squares)) return std::nullopt;
  const float length = std::sqrt(squares);
  if (!std::isfinite(length)) return std::nullopt;
  for (float& value : sum) value /= length;
  return sum;
}

std::optional<LiveVoice> live_voice_from_voiceprint(const vault::Voiceprint& voiceprint,
                                                    const std::vector<commands::Contact>& contacts) {
  auto centroid = embedding_centroid(vault::current_model_vectors(voiceprint));
  if (!centroid) return std::nullopt;
  std::string_view me_name = voiceprint.display_name;
  if (voiceprint.contact_id) {
    for (const auto& contact : contacts) {
      if (contact.id == *voiceprint.contact_id) {
        me_name = contact.display_name;
        break;
      }
    }
  }
  return LiveVoice{.voice_id = voiceprint.id,
                   .display_name = voiceprint.display_name,
                   .centroid = std::move(*centroid),
                   .is_me = names_me(me_name)};
}

std::vector<LiveVoice> collect_live_voices(const std::vector<vault::Voiceprint>& voiceprints,
                                           const std::vector<commands::Contact>& contacts) {
  std::vector<LiveVoice> voices;
  for (const auto& voiceprint : voiceprints) {
    if (auto voice = live_voice_from_voiceprint(voiceprint, contacts)) voices.push_back(std::move(*voice));
  }
  return voices;
}

std::vector<LiveVoice> read_live_names_voices(const std::filesystem::path& profile, vault::VaultState& vault) {
  // The contacts are read before the vault's lock is taken, so a slow disk
  // never holds the vault up.
  auto contacts = library::load_contacts(profile);
  const std::vector<commands::Contact> known = contacts ? std::move(*contacts) : std::vector<commands::Contact>{};
  auto keys = vault.lock_keys();
  if (!keys.slot) return {};
  return collect_live_voices(keys.slot->voiceprints, known);
}

}  // namespace tavik::live_names

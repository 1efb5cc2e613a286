// The enrolled voices live naming names slots after: embeddings, centroids,
// the user's own voice and the vault's lock.

#include "tavik/live_names/live_voices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>

#include "tavik/base/base64.h"
#include "tavik/library/contact_store.h"
#include "tavik/library/json_file_cache.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/vault_state.h"

namespace tavik::live_names {
namespace {

// Encodes floats as a voiceprint sample stores them: four bytes each, lowest first, then base64.
// Shifting the bits fixes that order on any host; 1.0f is 0x3F800000 and gives 00 00 80 3F.
std::string encoded(const std::vector<float>& values) {
  std::string bytes;
  for (const float value : values) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
  }
  return base::base64_encode(bytes);
}

// The model defaults to the current one, so a test names a model only when the sample is meant to
// be passed over.
vault::Sample sample(std::string v, std::string model = std::string(vault::CURRENT_EMBEDDING_MODEL)) {
  vault::Sample s;
  s.model = std::move(model);
  s.v = std::move(v);
  return s;
}

// The one sample, {3, 0}, is deliberately not of unit length, so a centroid of {1, 0} shows that
// it was scaled.
vault::Voiceprint voiceprint(std::string id, std::string name, std::optional<std::string> contact = std::nullopt) {
  vault::Voiceprint v;
  v.id = std::move(id);
  v.display_name = std::move(name);
  v.contact_id = std::move(contact);
  v.samples = {sample(encoded({3.0f, 0.0f}))};
  return v;
}

commands::Contact contact(std::string id, std::string name) {
  commands::Contact c;
  c.id = std::move(id);
  c.display_name = std::move(name);
  return c;
}

// Only the first and last samples survive. Between them are one of another model, one that isn't
// base64, and one of six bytes, which is one and a half floats. The values are exact in binary, so
// they can be compared for equality.
TEST(CurrentModelVectors, KeepOnlyWholeVectorsOfTheEncodersModel) {
  vault::Voiceprint v = voiceprint("v", "Ana");
  v.samples = {sample(encoded({1.0f, 2.0f})), sample(encoded({5.0f}), "ecapa-tdnn"), sample("not base64!"),
               sample(base::base64_encode(std::string("abcdef"))), sample(encoded({-1.5f, 0.25f}))};
  EXPECT_EQ(vault::current_model_vectors(v), (std::vector<std::vector<float>>{{1.0f, 2.0f}, {-1.5f, 0.25f}}));
}

// An empty centroid means the embeddings give no usable direction.
struct CentroidCase {
  const char* name;
  std::vector<std::vector<float>> embeddings;
  std::optional<std::vector<float>> centroid;
};

class EmbeddingCentroid : public ::testing::TestWithParam<CentroidCase> {};

TEST_P(EmbeddingCentroid, IsTheUnitLengthSumOfTheEmbeddingsAsLongAsTheFirst) {
  const auto centroid = embedding_centroid(GetParam().embeddings);
  // Presence must agree before either optional is dereferenced; a case that expects none ends at
  // the return below.
  ASSERT_EQ(centroid.has_value(), GetParam().centroid.has_value());
  if (!centroid) return;
  ASSERT_EQ(centroid->size(), GetParam().centroid->size());
  for (std::size_t i = 0; i < centroid->size(); ++i) EXPECT_NEAR((*centroid)[i], (*GetParam().centroid)[i], 1e-6);
}

constexpr float NOT_A_NUMBER = std::numeric_limits<float>::quiet_NaN();
constexpr float HUGE_VALUE = std::numeric_limits<float>::max();

// {3, 4} has length 5 and becomes {0.6, 0.8}. The three-element vector differs in length from the
// first and is skipped, leaving {1, 1} divided by the square root of 2. A zero sum can't be scaled
// to unit length, and the length of two largest floats, about 1.41 times that value, doesn't fit
// in a float.
INSTANTIATE_TEST_SUITE_P(Cases, EmbeddingCentroid,
                         ::testing::Values(CentroidCase{"none", {}, std::nullopt},
                                           CentroidCase{"one", {{3, 4}}, std::vector<float>{0.6f, 0.8f}},
                                           CentroidCase{"other_lengths_ignored",
                                                        {{1, 0}, {9, 9, 9}, {0, 1}},
                                                        std::vector<float>{0.70710678f, 0.70710678f}},
                                           CentroidCase{"zero_sum", {{1, -1}, {-1, 1}}, std::nullopt},
                                           CentroidCase{"not_a_number", {{NOT_A_NUMBER, 1}}, std::nullopt},
                                           CentroidCase{"infinite_length", {{HUGE_VALUE, HUGE_VALUE}}, std::nullopt}),
                         [](const ::testing::TestParamInfo<CentroidCase>& info) {
                           return std::string(info.param.name);
                         });

struct MeCase {
  const char* name;
  std::string voiceprint_name;
  std::optional<std::string> contact_id;
  bool is_me;
};

class TheUsersOwnVoice : public ::testing::TestWithParam<MeCase> {};

// Two contacts share the id c-me, and the first one decides: its name is Me once the no-break
// space and the blank are trimmed, while the second is Ann.
TEST_P(TheUsersOwnVoice, IsNamedMeByItsLinkedContactElseByItself) {
  const std::vector<commands::Contact> contacts = {contact("c-me", "\xC2\xA0Me "), contact("c-ann", "Ann"),
                                                   contact("c-me", "Ann")};
  const auto voice =
      live_voice_from_voiceprint(voiceprint("v", GetParam().voiceprint_name, GetParam().contact_id), contacts);
  ASSERT_TRUE(voice.has_value());
  EXPECT_EQ(voice->is_me, GetParam().is_me);
  // The shown name is always the voiceprint's own.
  EXPECT_EQ(voice->display_name, GetParam().voiceprint_name);
  EXPECT_EQ(voice->voice_id, "v");
  // The sample {3, 0} scaled to unit length.
  EXPECT_EQ(voice->centroid, (std::vector<float>{1.0f, 0.0f}));
}

// A contact that is found overrules the voiceprint: a print named me but linked to Ann is not the
// user's. An id with no contact falls back to the print's own name, where case and surrounding
// whitespace don't count. The whole name must match, so Mee fails.
INSTANTIATE_TEST_SUITE_P(Cases, TheUsersOwnVoice,
                         ::testing::Values(MeCase{"contact_named_me_with_spaces", "Ana Lima", "c-me", true},
                                           MeCase{"contact_name_wins_over_own", "me", "c-ann", false},
                                           MeCase{"unknown_contact_uses_own_name", " ME\t", "c-gone", true},
                                           MeCase{"own_name_without_contact", "Me", std::nullopt, true},
                                           MeCase{"longer_name", "Mee", std::nullopt, false}),
                         [](const ::testing::TestParamInfo<MeCase>& info) { return std::string(info.param.name); });

// v-3 stays ahead of v-1, so the result follows the input and is not sorted by id.
TEST(CollectLiveVoices, LeavesOutVoiceprintsWithoutEmbeddingsOfTheEncodersModelAndKeepsTheOrder) {
  vault::Voiceprint other_model = voiceprint("v-2", "Bo");
  other_model.samples = {sample(encoded({1.0f}), "ecapa-tdnn")};
  const auto voices = collect_live_voices({voiceprint("v-3", "Cy"), other_model, voiceprint("v-1", "Ana")}, {});
  ASSERT_EQ(voices.size(), 2u);
  EXPECT_EQ(voices[0].voice_id, "v-3");
  EXPECT_EQ(voices[1].voice_id, "v-1");
}

TEST(ReadLiveNamesVoices, AreEmptyWhileTheVaultIsLockedAndTreatAnUnreadableContactListAsEmpty) {
  tavik::testing::TempDir profile;
  vault::VaultState vault;
  // A new vault state holds no keys, which counts as locked.
  EXPECT_TRUE(read_live_names_voices(profile.path(), vault).empty());

  vault::DecryptedKeys keys;
  // The voiceprint is named Ana, so is_me can become true only through the linked contact.
  keys.voiceprints = {voiceprint("v-1", "Ana", "c-me")};
  vault.set_keys(std::move(keys));
  ASSERT_TRUE(library::replace_contacts(profile.path(), {contact("c-me", "me")}).has_value());
  auto voices = read_live_names_voices(profile.path(), vault);
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_TRUE(voices[0].is_me);

  // A damaged contact list: the voiceprint's own name decides.
  std::ofstream(profile.path() / "contacts.json", std::ios::trunc) << "{not json";
  // The contacts were read a moment ago, and a cached copy could still answer; dropping it makes
  // the next read meet the damaged file.
  library::forget_cached_json(library::contacts_file_path(profile.path()));
  // The voice is still listed, but without its contact the name Ana decides, so it is no longer
  // the user's own.
  voices = read_live_names_voices(profile.path(), vault);
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_FALSE(voices[0].is_me);
}

}  // namespace
}  // namespace tavik::live_names

// Merged voices put into the key vault's content, and the fresh tombstones
// of a merge.

#include "tavik/sync/merge/merged_voices_into_vault.h"

#include <gtest/gtest.h>

#include <functional>

#include "merge_builders.h"
#include "tavik/sync/merge/voices_merge.h"

namespace tavik::sync::test {
namespace {

// Leaves samples, vector and vectors empty and fixes the creation time at 1. The name starts with
// "Print" where the voice builder writes "Voice", so a name shows which builder made it.
vault::Voiceprint voiceprint(std::string id, std::optional<std::string> email, std::vector<std::string> sessions,
                             std::optional<std::string> contact = std::nullopt, std::int64_t updated = 10) {
  vault::Voiceprint v;
  v.id = std::move(id);
  v.display_name = "Print " + v.id;
  v.email = std::move(email);
  v.session_ids = std::move(sessions);
  v.contact_id = std::move(contact);
  v.created_at_unix_seconds = 1;
  v.updated_at_unix_seconds = updated;
  return v;
}

// The vault's voices as a voice set (what the desktop offers a phone).
VoicesFile set_of(const vault::DecryptedKeys& keys) {
  // A voice set has no place for a voiceprint's email, session ids or legacy embeddings, so they
  // are dropped here and the merge never sees them. Whatever survives of them after a merge comes
  // from the voiceprints still in the keys.
  VoicesFile file;
  for (const auto& v : keys.voiceprints) {
    file.voices.push_back(voice(v.id, v.created_at_unix_seconds, v.updated_at_unix_seconds, v.contact_id, v.samples));
    // Replaces the "Voice <id>" name the builder made up with the voiceprint's own.
    file.voices.back().display_name = v.display_name;
  }
  file.removed = keys.voice_removed;
  file.deleted = keys.voice_deleted;
  file.extra = keys.voices_extra;
  return file;
}

// The reference points into keys.voiceprints and holds only until that vector changes. A missing
// id throws, which fails the test instead of reading a voiceprint that is not there.
const vault::Voiceprint& print_of(const vault::DecryptedKeys& keys, std::string_view id) {
  for (const auto& v : keys.voiceprints) {
    if (v.id == id) return v;
  }
  throw std::runtime_error("no voiceprint " + std::string(id));
}

// One merge: desktop becomes the vault's voiceprints, phone is the other side, and check looks at
// the keys after the merged set was applied. The vault's own removals and tombstones start empty
// in each case.
struct ApplyCase {
  const char* name;
  std::vector<vault::Voiceprint> desktop;
  VoicesFile phone;
  std::function<void(const vault::DecryptedKeys&)> check;
};

TEST(MergedVoicesIntoVault, EdgeCases) {
  const std::vector<ApplyCase> cases = {
      {"a phone voice the desktop never had has no address, sessions or embeddings",
       {},
       voices({voice("p", 1, 5)}),
       [](const vault::DecryptedKeys& k) {
         const auto& v = print_of(k, "p");
         EXPECT_FALSE(v.email);
         EXPECT_TRUE(v.session_ids.empty());
         EXPECT_TRUE(v.vector.empty());
         EXPECT_TRUE(v.vectors.empty());
       }},
      {"a folded voiceprint's sessions and address join its survivor",
       {voiceprint("a", "a@x.org", {"s1", "s2"}, "c", 5), voiceprint("b", std::nullopt, {"s2", "s3"}, "c", 9)},
       voices({}),
       [](const vault::DecryptedKeys& k) {
         // Both voiceprints link to contact "c", so the merge leaves one: b, updated at 9 against
         // 5 for a. Having no address itself, b takes the one of a, and s2, held by both, is
         // listed once.
         ASSERT_EQ(k.voiceprints.size(), 1u);
         EXPECT_EQ(k.voiceprints[0].id, "b");
         EXPECT_EQ(k.voiceprints[0].email, "a@x.org");
         EXPECT_EQ(k.voiceprints[0].session_ids, (std::vector<std::string>{"s1", "s2", "s3"}));
       }},
      {"two addresses under one survivor: the earlier voiceprint's wins",
       {voiceprint("b", "first@x.org", {}, "c", 9), voiceprint("a", "second@x.org", {}, "c", 5)},
       voices({}),
       [](const vault::DecryptedKeys& k) { EXPECT_EQ(print_of(k, "b").email, "first@x.org"); }},
      {"a voice the phone deleted goes with its address and sessions",
       {voiceprint("gone", "g@x.org", {"s"}, std::nullopt, 5), voiceprint("kept", std::nullopt, {})},
       voices({}, {tomb("gone", 50)}),
       [](const vault::DecryptedKeys& k) {
         // The deletion at 50 is later than the voiceprint's last update at 5, so it holds. The
         // tombstone must reach the vault too, or the vault would no longer know of the deletion.
         ASSERT_EQ(k.voiceprints.size(), 1u);
         EXPECT_EQ(k.voiceprints[0].id, "kept");
         ASSERT_EQ(k.voice_deleted.size(), 1u);
         EXPECT_EQ(k.voice_deleted[0].id, "gone");
       }},
      {"legacy embeddings of the old voiceprints are not rebuilt",
       [] {
         // The builder takes no embeddings, so they are set here on both the voiceprint that is
         // folded away and the survivor. The check then shows that even the survivor's own are
         // dropped.
         auto a = voiceprint("a", std::nullopt, {}, "c", 5);
         a.vector = {1, 2};
         a.vectors = {{3, 4}, {1, 2}};
         auto b = voiceprint("b", std::nullopt, {}, "c", 9);
         b.vector = {5, 6};
         return std::vector<vault::Voiceprint>{a, b};
       }(),
       voices({}),
       [](const vault::DecryptedKeys& k) {
         ASSERT_EQ(k.voiceprints.size(), 1u);
         EXPECT_TRUE(k.voiceprints[0].vector.empty());
         EXPECT_TRUE(k.voiceprints[0].vectors.empty());
       }},
      {"a schema version other than 1 is not stored",
       {voiceprint("a", std::nullopt, {})},
       [] {
         auto f = voices({});
         f.schema_version = 7;
         f.extra = {{"future", json::Value(1)}};
         return f;
       }(),
       [](const vault::DecryptedKeys& k) {
         // The two unusual parts of the phone's set fare differently: version 7 is ignored and the
         // vault keeps its own constant, while the unknown field "future" is carried over.
         EXPECT_EQ(k.schema_version, vault::DECRYPTED_KEYS_SCHEMA_VERSION);
         EXPECT_EQ(k.voices_extra, (json::Object{{"future", json::Value(1)}}));
       }},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    vault::DecryptedKeys keys;
    keys.voiceprints = c.desktop;
    // The merge works on a copy of the desktop's voices and leaves keys untouched. The old
    // voiceprints must still be there for the next call, which takes addresses and sessions from
    // them.
    const auto result = merge_voices(set_of(keys), c.phone);
    apply_merged_voices(keys, result.merged, result.redirects);
    c.check(keys);
  }
}

TEST(MergedVoicesIntoVault, RebuiltVoiceprintsCarryTheMergedVoices) {
  vault::DecryptedKeys keys;
  keys.voiceprints = {voiceprint("d", "d@x.org", {"s"}, "c", 5)};
  const auto phone = voices({voice("p", 0, 30, "c", {sample("x", 7)})}, {}, {removed("p", "y", 3)});
  const auto result = merge_voices(set_of(keys), phone);
  apply_merged_voices(keys, result.merged, result.redirects);
  ASSERT_EQ(keys.voiceprints.size(), 1u);
  const auto& v = keys.voiceprints[0];
  // p, updated at 30, outlives d, updated at 5, though the desktop never held p. The address of d
  // moves to the new id all the same.
  EXPECT_EQ(v.id, "p");
  EXPECT_EQ(v.contact_id, "c");
  EXPECT_EQ(v.created_at_unix_seconds, 0);
  EXPECT_EQ(v.updated_at_unix_seconds, 30);
  // Compared with the merge's own result and not with literals: this test is about the transfer
  // into the vault, not about how samples are merged.
  EXPECT_EQ(v.samples, result.merged.voices[0].samples);
  EXPECT_EQ(v.email, "d@x.org");
  EXPECT_EQ(keys.voice_removed, result.merged.removed);
  EXPECT_EQ(keys.voice_deleted, result.merged.deleted);
}

TEST(FreshTombstones, OnlyThoseTheDesktopDidNotHoldIdentically) {
  auto with_extra = tomb("e", 4);
  with_extra.extra = {{"k", json::Value(1)}};
  const std::vector<vault::Tombstone> known = {tomb("a", 1), tomb("b", 2, "x"), tomb("e", 4)};
  // Tombstones are compared whole, not by id. The first equals a known one and drops out; a at 9
  // differs in time, b in its target, e in its extra field, and c is new.
  const std::vector<vault::Tombstone> merged = {tomb("a", 1), tomb("a", 9), tomb("b", 2, "y"), tomb("c", 3),
                                                with_extra};
  std::vector<vault::Tombstone> fresh;
  for (const vault::Tombstone* t : unmatched_tombstones(merged, known)) fresh.push_back(*t);
  EXPECT_EQ(fresh, (std::vector<vault::Tombstone>{tomb("a", 9), tomb("b", 2, "y"), tomb("c", 3), with_extra}));
  // The result points into merged and copies nothing, so merged has to outlive it. The first entry
  // is merged[1], since merged[0] was already known.
  EXPECT_EQ(unmatched_tombstones(merged, known).front(), &merged[1]);
}

}  // namespace
}  // namespace tavik::sync::test

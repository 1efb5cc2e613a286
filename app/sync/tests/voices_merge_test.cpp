// The merge of the desktop's voice set with a phone's, and the canonical
// form of a voice set.

#include "tavik/sync/merge/voices_merge.h"

#include <gtest/gtest.h>

#include <functional>

#include "merge_builders.h"
#include "tavik/sync/merge/voices_canonical.h"
#include "tavik/vault/voiceprint_store.h"

namespace tavik::sync::test {
namespace {

using VoiceResult = GroupMergeResult<VoicesFile>;

// `local` is the desktop's set and goes first into `merge_voices`; the order matters, because the
// desktop wins some ties.
struct VoiceCase {
  const char* name;
  VoicesFile local;
  VoicesFile phone;
  std::function<void(const VoiceResult&)> check;
};

// Keeps the order of the samples and gives an empty optional for one without a session, so
// comparing the result checks order and content together.
std::vector<std::optional<std::string>> sessions_of(const Voice& v) {
  std::vector<std::optional<std::string>> out;
  for (const auto& s : v.samples) out.push_back(s.session);
  return out;
}

// Takes the set by value, so a case can change the version of a freshly built set in one
// expression.
VoicesFile voice_with_version(VoicesFile file, std::uint32_t version) {
  file.schema_version = version;
  return file;
}

TEST(VoicesMerge, EdgeCases) {
  const std::vector<VoiceCase> cases = {
      {"a later phone voice of the same contact absorbs the desktop's",
       voices({voice("d", 5, 10, "c1", {sample("s1", 3)})}), voices({voice("p", 8, 20, "c1", {sample("s2", 4)})}),
       [](const VoiceResult& r) {
         // The two voices share contact c1, so they become one. The phone's was updated at 20
         // against 10 and gives the id and the name, while the creation time is the earlier of 5
         // and 8.
         ASSERT_EQ(r.merged.voices.size(), 1u);
         const Voice& v = r.merged.voices[0];
         EXPECT_EQ(v.id, "p");
         EXPECT_EQ(v.display_name, "Voice p");
         EXPECT_EQ(v.updated_at_unix_seconds, 20);
         EXPECT_EQ(v.created_at_unix_seconds, 5);
         // Samples of both voices are kept, newest first: s2 at time 4, then s1 at time 3.
         EXPECT_EQ(sessions_of(v), (std::vector<std::optional<std::string>>{"s2", "s1"}));
         // The absorbed id d is redirected to p for the desktop's side, and it also leaves a
         // deletion entry, so the merged set records that d is gone.
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"d", "p"}}));
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].id, "d");
         EXPECT_FALSE(r.merged.deleted[0].into);
       }},
      {"one sample on both sides at one time: the desktop's, with the phone's members it lacks",
       [] {
         auto f = voices({voice("v", 1, 2, std::nullopt, {sample("s", 9, "LOCAL")})});
         f.voices[0].samples[0].extra = {{"k", json::Value("desk")}};
         return f;
       }(),
       [] {
         auto f = voices({voice("v", 1, 2, std::nullopt, {sample("s", 9, "PHONE")})});
         f.voices[0].samples[0].extra = {{"k", json::Value("phone")}, {"q", json::Value(1)}};
         return f;
       }(),
       [](const VoiceResult& r) {
         ASSERT_EQ(r.merged.voices.at(0).samples.size(), 1u);
         const auto& s = r.merged.voices[0].samples[0];
         EXPECT_EQ(s.v, "LOCAL");
         // Members are united name by name: `k` is on both sides and keeps the desktop's value,
         // `q` comes from the phone because the desktop lacks it.
         EXPECT_EQ(s.extra, (json::Object{{"k", json::Value("desk")}, {"q", json::Value(1)}}));
       }},
      {"a later copy of a sample wins whatever its side",
       voices({voice("v", 1, 2, std::nullopt, {sample("s", 9, "LOCAL")})}),
       voices({voice("v", 1, 2, std::nullopt, {sample("s", 10, "PHONE")})}),
       [](const VoiceResult& r) { EXPECT_EQ(r.merged.voices.at(0).samples.at(0).v, "PHONE"); }},
      {"a phone removal at the sample's time prunes the desktop's sample",
       voices({voice("v", 1, 2, std::nullopt, {sample("s", 50), sample("t", 40)})}),
       voices({}, {}, {removed("v", "s", 50)}),
       [](const VoiceResult& r) {
         // A removal takes effect at the sample's own time as well: 50 against 50 drops s, while
         // 49 in the next case leaves it. Sample t stays because the removal names only s. The
         // phone's set lacks the voice altogether, which does not delete it.
         EXPECT_EQ(sessions_of(r.merged.voices.at(0)), (std::vector<std::optional<std::string>>{"t"}));
         ASSERT_EQ(r.merged.removed.size(), 1u);
         EXPECT_EQ(r.merged.removed[0].session, "s");
       }},
      {"a removal older than the sample leaves it", voices({voice("v", 1, 2, std::nullopt, {sample("s", 50)})}),
       voices({}, {}, {removed("v", "s", 49)}),
       [](const VoiceResult& r) { EXPECT_EQ(r.merged.voices.at(0).samples.size(), 1u); }},
      {"a removal naming a folded voice follows it to the winner",
       voices({voice("a", 1, 5, "c", {sample("s", 10)}), voice("b", 1, 9, "c", {sample("s", 8), sample("t", 8)})}),
       voices({}, {}, {removed("a", "s", 10)}),
       [](const VoiceResult& r) {
         // Both voices of contact c come from the desktop, so folding also happens within one
         // side. Voice b wins with its update at 9 against 5.
         ASSERT_EQ(r.merged.voices.size(), 1u);
         EXPECT_EQ(r.merged.voices[0].id, "b");
         // The removal of a's sample s at 10 is applied to b after the fold. It covers both copies
         // of s, from times 10 and 8, and leaves t.
         EXPECT_EQ(sessions_of(r.merged.voices[0]), (std::vector<std::optional<std::string>>{"t"}));
         ASSERT_EQ(r.merged.removed.size(), 1u);
         // The removal is kept under the winner's id, since a no longer names a voice in the set.
         EXPECT_EQ(r.merged.removed[0].voice, "b");
       }},
      {"a deleted voice with a later phone sample survives with only that sample", voices({}, {tomb("v", 100)}),
       voices({voice("v", 1, 50, std::nullopt, {sample("old", 90), sample("new", 150)})}),
       [](const VoiceResult& r) {
         // The deletion is at 100. The voice's own update at 50 would not save it, but the sample
         // at 150 does; the one at 90 stays deleted.
         ASSERT_EQ(r.merged.voices.size(), 1u);
         EXPECT_EQ(sessions_of(r.merged.voices[0]), (std::vector<std::optional<std::string>>{"new"}));
       }},
      {"removals of one sample at one time: the desktop's stays, united members",
       [] {
         auto f = voices({}, {}, {removed("v", "s", 5)});
         f.removed[0].extra = {{"k", json::Value("desk")}};
         return f;
       }(),
       [] {
         auto f = voices({}, {}, {removed("v", "s", 5)});
         f.removed[0].extra = {{"k", json::Value("phone")}, {"p", json::Value(2)}};
         return f;
       }(),
       [](const VoiceResult& r) {
         // Two removals of the same sample become one entry, and their members unite as those of
         // samples do.
         ASSERT_EQ(r.merged.removed.size(), 1u);
         EXPECT_EQ(r.merged.removed[0].extra, (json::Object{{"k", json::Value("desk")}, {"p", json::Value(2)}}));
       }},
      {"schema versions 0 and 0 give 1", voice_with_version(voices({}), 0), voice_with_version(voices({}), 0),
       [](const VoiceResult& r) { EXPECT_EQ(r.merged.schema_version, 1u); }},
      {"schema versions 2 and 3 give 3", voice_with_version(voices({}), 2), voice_with_version(voices({}), 3),
       [](const VoiceResult& r) { EXPECT_EQ(r.merged.schema_version, 3u); }},
      {"both sets empty", voices({}), voices({}), [](const VoiceResult& r) { EXPECT_EQ(r.merged, VoicesFile{}); }},
  };
  // One loop runs all the cases, so the trace with the case's name is what tells a failure apart.
  // A failed `ASSERT` ends only its own lambda, and the later cases still run.
  for (const VoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(merge_voices(c.local, c.phone));
  }
}

// A set in no particular order, with more samples than a voice keeps.
VoicesFile unordered_set() {
  std::vector<vault::Sample> many;
  // As 7 and 20 have no common divisor, the twenty times are all different and run from 100 down
  // to 81 out of order: s0 at 100, s1 at 93, s2 at 86.
  for (int i = 0; i < 20; ++i) many.push_back(sample("s" + std::to_string(i), 100 - (i * 7) % 20));
  // The oldest sample by far, but without a session, so the cap must not take it.
  many.push_back(sample(std::nullopt, 3));
  VoicesFile file = voices({voice("z", 1, 2, "c9", many), voice("b", 1, 2, std::nullopt, {sample("x", 1)}),
                            voice("m", 4, std::nullopt, "c1")},
                           {tomb("q", 5), tomb("e", 6)}, {removed("z", "s3", 1), removed("b", std::nullopt, 2)});
  file.extra = {{"future", json::Value("kept")}};
  return file;
}

TEST(VoicesMerge, MergingASetWithItselfGivesItsCanonicalForm) {
  const VoicesFile set = unordered_set();
  VoicesFile canonical = set;
  // Normalizing works in place, hence the copy: `set` has to stay unordered for the merge and for
  // the last check.
  normalize_voices_file(canonical);
  const auto result = merge_voices(set, set);
  EXPECT_EQ(result.merged, canonical);
  // Each voice meets its own id on the other side, so no voice is folded into another and there is
  // nothing to redirect.
  EXPECT_TRUE(result.redirects.empty());
  EXPECT_NE(set, canonical);  // the fixture really was out of order
}

TEST(VoicesCanonicalForm, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<vault::Sample> samples;
    std::vector<vault::Sample> expected;
  };
  std::vector<vault::Sample> twenty;
  std::vector<vault::Sample> newest_sixteen;
  for (int i = 0; i < 20; ++i) twenty.push_back(sample("s" + std::to_string(i), i));
  // Stops at 4 because twenty samples less the cap of sixteen leave out s0 to s3. The limits in
  // this test are written out as numbers, so a change of `vault::MAX_KEYED_SAMPLES` means working
  // them out again.
  for (int i = 19; i >= 4; --i) newest_sixteen.push_back(sample("s" + std::to_string(i), i));

  std::vector<vault::Sample> mixed;
  std::vector<vault::Sample> mixed_expected;
  // Eighteen samples with sessions at 100 to 117, then five without at 100, 104, 108, 112 and 116,
  // so each of the five ties with one that has a session.
  for (int i = 0; i < 18; ++i) mixed.push_back(sample("s" + std::to_string(i), 100 + i));
  for (int i = 0; i < 5; ++i) mixed.push_back(sample(std::nullopt, 100 + 4 * i));
  // Newest first; at equal times the sample without a session first; the
  // two oldest with provenance (100 and 101) fall past the cap.
  for (int at = 117; at >= 100; --at) {
    if ((at - 100) % 4 == 0 && at <= 116) mixed_expected.push_back(sample(std::nullopt, at));
    if (at >= 102) mixed_expected.push_back(sample("s" + std::to_string(at - 100), at));
  }

  const std::vector<Case> cases = {
      {"twenty samples with sessions keep the sixteen newest, newest first", twenty, newest_sixteen},
      {"samples without provenance are not counted and all stay", mixed, mixed_expected},
      {"equal times: the smaller key first, no session before a session",
       {sample("b", 5), sample("a", 5), sample(std::nullopt, 5)},
       {sample(std::nullopt, 5), sample("a", 5), sample("b", 5)}},
      {"an empty list stays empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a voice of its own with no removals or deletions, so only the sample rules
    // act on the list.
    VoicesFile file = voices({voice("v", 1, 2, std::nullopt, c.samples)});
    normalize_voices_file(file);
    EXPECT_EQ(file.voices.at(0).samples, c.expected);
  }
  // Checks the expected list itself: sixteen with sessions plus the five without make 21. A slip
  // in the loop above would show here.
  ASSERT_EQ(mixed_expected.size(), 21u);
}

// A second pass must change nothing, or two devices normalizing the same set a different number of
// times could end with different ones.
TEST(VoicesCanonicalForm, IsIdempotentAndOrdersEveryList) {
  VoicesFile once = unordered_set();
  normalize_voices_file(once);
  VoicesFile twice = once;
  normalize_voices_file(twice);
  EXPECT_EQ(once, twice);
  // Has to hold before the voices are read by index. The fixture lists them as z, b, m.
  ASSERT_EQ(once.voices.size(), 3u);
  EXPECT_EQ(once.voices[0].id, "b");
  EXPECT_EQ(once.voices[2].id, "z");
  // Voice z starts with 21 samples: the twenty with sessions are cut to the cap, and the one
  // without is kept on top of it.
  EXPECT_EQ(once.voices[2].samples.size(), vault::MAX_KEYED_SAMPLES + 1);
  EXPECT_EQ(once.removed[0].voice, "b");
  EXPECT_EQ(once.deleted[0].id, "e");
}

}  // namespace
}  // namespace tavik::sync::test

// The per-value merge of a session's meta with a phone's copy, and the
// clamp of times a phone's clock set too far ahead.

#include "tavik/sync/merge/session_meta_merge.h"

#include <gtest/gtest.h>

#include <functional>

#include "merge_builders.h"
#include "tavik/sync/merge/phone_record_times.h"
#include "tavik/sync/merge/tag_contact_merge.h"

namespace tavik::sync::test {
namespace {

using recording::MetaCell;
using recording::MetaMembership;
using recording::MetaSpeaker;
using recording::SessionMeta;

// Builds session metas and record files in memory and checks how a phone's copy is merged into the
// desktop's and how times too far ahead are pulled back. The table cases hand both sides to
// merge_session_meta and give the result to a check of their own. The later time wins for a title,
// a membership or a speaker, and a title or speaker with equal times keeps the desktop's value.
// The clamp comes before the merge, since the merge trusts the times it is given. The current time
// is passed in as a constant, so no result depends on the real clock.
MetaCell title(std::string value, std::int64_t at, json::Object extra = {}) {
  return MetaCell{std::move(value), at, std::move(extra)};
}
MetaMembership member(bool on, std::int64_t at) { return MetaMembership{on, at, {}}; }
MetaSpeaker speaker(std::string name, std::optional<std::string> contact, std::int64_t at) {
  return MetaSpeaker{std::move(name), std::move(contact), at, {}};
}

// local is the desktop's side. check sees the merged meta alone, so a case asserts just the values
// it is about.
struct MetaCase {
  const char* name;
  SessionMeta local;
  SessionMeta phone;
  std::function<void(const SessionMeta&)> check;
};

// Lets a case be written as one expression that sets just the fields it needs; the rest keep their
// defaults and cannot influence the outcome unseen.
template <class Edit>
SessionMeta meta(Edit edit) {
  SessionMeta m;
  edit(m);
  return m;
}

TEST(SessionMetaMerge, EdgeCases) {
  const std::vector<MetaCase> cases = {
      {"no title on either side", SessionMeta{}, SessionMeta{}, [](const SessionMeta& m) { EXPECT_FALSE(m.title); }},
      {"a title on one side passes through whole", SessionMeta{}, meta([](SessionMeta& m) {
         m.title = title("Phone", 7, {{"x", json::Value(1)}});
       }),
       [](const SessionMeta& m) {
         // The cell arrives complete: value, time 7 and the extra member "x".
         EXPECT_EQ(m.title, title("Phone", 7, {{"x", json::Value(1)}}));
       }},
      {"equal title times keep the desktop's", meta([](SessionMeta& m) { m.title = title("Desk", 7); }),
       meta([](SessionMeta& m) { m.title = title("Phone", 7); }),
       [](const SessionMeta& m) { EXPECT_EQ(m.title->value, "Desk"); }},
      {"a phone title one second newer wins", meta([](SessionMeta& m) { m.title = title("Desk", 7); }),
       meta([](SessionMeta& m) { m.title = title("Phone", 8); }),
       [](const SessionMeta& m) {
         EXPECT_EQ(m.title->value, "Phone");
         // The winner's own time comes along with its value. With the old 7 kept, a later merge
         // would weigh the new title by the wrong time.
         EXPECT_EQ(m.title->updated_at_unix_seconds, 8);
       }},
      {"the newer phone title keeps the desktop's value of a shared member", meta([](SessionMeta& m) {
         m.title = title("Desk", 7, {{"x", json::Value(1)}});
       }),
       meta([](SessionMeta& m) {
         m.title = title("Phone", 9, {{"x", json::Value(2)}, {"y", json::Value(3)}});
       }),
       [](const SessionMeta& m) {
         // The value and the time 9 come from the phone, but the extra members are merged key by
         // key: "x" stays 1 as on the desktop, although the phone's title is newer, and "y" is
         // added.
         EXPECT_EQ(m.title, title("Phone", 9, {{"x", json::Value(1)}, {"y", json::Value(3)}}));
       }},
      {"a taken-back membership only the phone holds arrives taken back", SessionMeta{},
       meta([](SessionMeta& m) { m.tag_ids["t"] = member(false, 4); }),
       [](const SessionMeta& m) { EXPECT_EQ(m.tag_ids.at("t"), member(false, 4)); }},
      {"membership on at 100 against off at 100 stays on",
       meta([](SessionMeta& m) { m.tag_ids["t"] = member(true, 100); }),
       meta([](SessionMeta& m) { m.tag_ids["t"] = member(false, 100); }),
       [](const SessionMeta& m) { EXPECT_TRUE(m.tag_ids.at("t").on); }},
      {"membership off at 101 wins over on at 100", meta([](SessionMeta& m) { m.tag_ids["t"] = member(true, 100); }),
       meta([](SessionMeta& m) { m.tag_ids["t"] = member(false, 101); }),
       [](const SessionMeta& m) { EXPECT_FALSE(m.tag_ids.at("t").on); }},
      {"dismissed suggestions merge per key",
       meta([](SessionMeta& m) { m.dismissed_suggested_tag_ids["a"] = member(true, 1); }),
       meta([](SessionMeta& m) { m.dismissed_suggested_tag_ids["b"] = member(true, 2); }),
       [](const SessionMeta& m) { EXPECT_EQ(m.dismissed_suggested_tag_ids.size(), 2u); }},
      {"a diarization run on one side keeps its whole map, an empty one too",
       meta([](SessionMeta& m) { m.speaker_maps["d1"]["0"] = speaker("Ann", "c1", 3); }),
       meta([](SessionMeta& m) { m.speaker_maps["d2"]; }),
       [](const SessionMeta& m) {
         // ASSERT, because at() below would throw if a run were missing.
         ASSERT_EQ(m.speaker_maps.size(), 2u);
         EXPECT_EQ(m.speaker_maps.at("d1").at("0"), speaker("Ann", "c1", 3));
         // Run "d2" was made by operator[] with no speakers in it. The empty map must survive the
         // merge, not be dropped as if it were absent.
         EXPECT_TRUE(m.speaker_maps.at("d2").empty());
       }},
      {"one speaker on both sides at one time keeps the desktop's name and contact",
       meta([](SessionMeta& m) { m.speaker_maps["d"]["1"] = speaker("Ann", "c1", 3); }),
       meta([](SessionMeta& m) { m.speaker_maps["d"]["1"] = speaker("Bo", std::nullopt, 3); }),
       [](const SessionMeta& m) { EXPECT_EQ(m.speaker_maps.at("d").at("1"), speaker("Ann", "c1", 3)); }},
      {"a later phone speaker replaces the name and the contact whole",
       meta([](SessionMeta& m) { m.speaker_maps["d"]["1"] = speaker("Ann", "c1", 3); }),
       meta([](SessionMeta& m) { m.speaker_maps["d"]["1"] = speaker("Bo", std::nullopt, 4); }),
       [](const SessionMeta& m) { EXPECT_EQ(m.speaker_maps.at("d").at("1"), speaker("Bo", std::nullopt, 4)); }},
      {"schema versions 1 and 2 give 2", meta([](SessionMeta& m) { m.schema_version = 1; }),
       meta([](SessionMeta& m) { m.schema_version = 2; }),
       [](const SessionMeta& m) { EXPECT_EQ(m.schema_version, 2u); }},
      {"top-level members: the desktop's values, plus what only the phone has", meta([](SessionMeta& m) {
         m.extra = {{"a", json::Value(1)}};
       }),
       meta([](SessionMeta& m) {
         m.extra = {{"a", json::Value(2)}, {"b", json::Value(3)}};
       }),
       [](const SessionMeta& m) {
         // Top-level members carry no time to compare, so the desktop's 1 stands against the
         // phone's 2, and "b" is taken because the desktop lacks it.
         EXPECT_EQ(m.extra, (json::Object{{"a", json::Value(1)}, {"b", json::Value(3)}}));
       }},
  };
  for (const MetaCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The argument order matters: the first side is the one that equal times favour.
    c.check(merge_session_meta(c.local, c.phone));
  }
}

// Stands for a sync in which nothing changed. The meta fills the title, both kinds of membership,
// a switched-off tag, a speaker run, an empty run and the extra members, so a merge that drops or
// restamps any of them fails here.
TEST(SessionMetaMerge, MergingAMetaWithItselfGivesItBack) {
  const SessionMeta full = meta([](SessionMeta& m) {
    m.schema_version = 3;
    m.title = title("T", 5, {{"x", json::Value("y")}});
    m.tag_ids["a"] = member(true, 1);
    m.tag_ids["b"] = member(false, 2);
    m.dismissed_suggested_tag_ids["c"] = member(true, 3);
    m.speaker_maps["d"]["0"] = speaker("Ann", "c1", 4);
    m.speaker_maps["e"];
    m.extra = {{"z", json::Value(true)}};
  });
  EXPECT_EQ(merge_session_meta(full, full), full);
}

TEST(PhoneRecordTimes, TimesAheadOfTheClampAreSetToIt) {
  constexpr std::int64_t NOW = 1'000'000;
  // The last time that is still accepted. The cases sit on it, one past it and far beyond it.
  constexpr std::int64_t LIMIT = NOW + MAX_CLOCK_AHEAD_SECONDS;

  auto tag_file =
      tags({tag("t", "x", LIMIT + 1, LIMIT + 50), tag("u", "y", LIMIT, std::nullopt)}, {tomb("d", INT64_MAX)});
  // Three changes: both times of "t" and the deletion mark at the largest 64-bit value. "u" is
  // exactly at the limit and has no update time, so it adds nothing to the count.
  EXPECT_EQ(clamp_future_times(tag_file, NOW), 3u);
  EXPECT_EQ(tag_file.tags[0].created_at_unix_seconds, LIMIT);
  EXPECT_EQ(tag_file.tags[0].updated_at_unix_seconds, LIMIT);
  EXPECT_EQ(tag_file.tags[1].created_at_unix_seconds, LIMIT);
  EXPECT_EQ(tag_file.deleted[0].at, LIMIT);

  auto contact_file = contacts({contact("c", "n", {}, NOW, NOW + 301)});
  // Counts the update time at NOW + 301; the other time, NOW, is within the limit.
  EXPECT_EQ(clamp_future_times(contact_file, NOW), 1u);
  EXPECT_EQ(contact_file.contacts[0].updated_at_unix_seconds, LIMIT);

  auto voice_file = voices({voice("v", 1, NOW + 999, "c", {sample("s", NOW + 999), sample("t", NOW)})},
                           {tomb("x", NOW + 999)}, {removed("v", "s", NOW + 999)});
  // Four changes: the voice's update time, sample "s", the deletion mark and the removed-sample
  // mark. Sample "t" at NOW is left alone, so samples are judged one by one.
  EXPECT_EQ(clamp_future_times(voice_file, NOW), 4u);
  EXPECT_EQ(voice_file.voices[0].updated_at_unix_seconds, LIMIT);
  EXPECT_EQ(voice_file.voices[0].samples[0].at, LIMIT);
  EXPECT_EQ(voice_file.voices[0].samples[1].at, NOW);
  EXPECT_EQ(voice_file.removed[0].at, LIMIT);
  EXPECT_EQ(voice_file.deleted[0].at, LIMIT);

  auto session = meta([&](SessionMeta& m) {
    m.title = title("T", NOW + 400);
    m.tag_ids["a"] = member(true, NOW + 400);
    m.dismissed_suggested_tag_ids["b"] = member(true, NOW - 5);
    m.speaker_maps["d"]["0"] = speaker("Ann", std::nullopt, NOW + 400);
  });
  // Title, tag and speaker make three. The dismissed suggestion at NOW - 5 is in the past and
  // keeps its time: the clamp lowers times and does not raise them.
  EXPECT_EQ(clamp_future_times(session, NOW), 3u);
  EXPECT_EQ(session.title->updated_at_unix_seconds, LIMIT);
  EXPECT_EQ(session.tag_ids.at("a").updated_at_unix_seconds, LIMIT);
  EXPECT_EQ(session.dismissed_suggested_tag_ids.at("b").updated_at_unix_seconds, NOW - 5);
  EXPECT_EQ(session.speaker_maps.at("d").at("0").updated_at_unix_seconds, LIMIT);
}

TEST(PhoneRecordTimes, AClampedPhoneEditNoLongerBeatsALaterDesktopEdit) {
  // The phone's clock runs a day ahead. Clamped, its edit no longer beats
  // a desktop edit made a little over five minutes later.
  constexpr std::int64_t NOW = 5'000;
  // The phone's edit is stamped 91,400, that is 5,000 + 86,400, far later than the desktop's 5,301
  // below.
  auto phone = tags({tag("t", "Phone name", 1, NOW + 86'400)});
  // Changes the file in place, so it has to run before the merge. Without it 91,400 would beat
  // 5,301 and the phone's name would win.
  clamp_future_times(phone, NOW);
  const auto merged = merge_record_groups(tags({tag("t", "Desk name", 1, NOW + 301)}), phone);
  // Both sides hold id "t", so they must merge into one tag before its name can be checked.
  ASSERT_EQ(merged.merged.tags.size(), 1u);
  EXPECT_EQ(merged.merged.tags[0].name, "Desk name");
}

}  // namespace
}  // namespace tavik::sync::test

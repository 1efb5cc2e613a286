// The grouping procedure every shared-record merge uses: tombstones,
// groups, winners, redirects and loser tombstones.

#include "tavik/sync/merge/record_merge.h"

#include <gtest/gtest.h>

#include <functional>

#include "merge_builders.h"
#include "tavik/sync/merge/tag_contact_merge.h"
#include "tavik/sync/merge/voices_merge.h"

namespace tavik::sync::test {
namespace {

using VoiceResult = GroupMergeResult<VoicesFile>;

// One row of the table: the two inputs of a merge_voices call and a check on its result. The check
// is a callable because rows look at different parts of the result, from the winner's samples to
// the tombstone times.
struct GroupCase {
  const char* name;
  VoicesFile local;
  VoicesFile phone;
  std::function<void(const VoiceResult&)> check;
};

// Keeps the order of the file, so comparing with a one-element list checks the number of voices
// left as well as which one won.
std::vector<std::string> ids_of(const VoicesFile& file) {
  std::vector<std::string> ids;
  for (const Voice& v : file.voices) ids.push_back(v.id);
  return ids;
}

TEST(RecordGroupMerge, EdgeCases) {
  // In the rows below, voice() takes the id, creation time, update time, contact and samples, and
  // voices match through a shared contact. The two rows without an update time place a missing one
  // between -5 and 1. The creation time does not fill in for it: with 10 in its place, "a" would
  // beat the update time 1 in the first of them.
  const std::vector<GroupCase> cases = {
      {"both sides empty", voices({}), voices({}),
       [](const VoiceResult& r) {
         EXPECT_TRUE(r.merged.voices.empty());
         EXPECT_TRUE(r.merged.deleted.empty());
         EXPECT_TRUE(r.redirects.empty());
         EXPECT_TRUE(r.local_redirects.empty());
         EXPECT_TRUE(r.phone_redirects.empty());
       }},
      {"last activity equal to the tombstone drops the record", voices({}, {tomb("v1", 100)}),
       voices({voice("v1", 50, 100)}),
       [](const VoiceResult& r) {
         // The voice's latest time is its update at 100, which is not past the tombstone's 100, so
         // the deletion holds and the tombstone stays with its time unchanged.
         EXPECT_TRUE(r.merged.voices.empty());
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].at, 100);
       }},
      {"one second after the tombstone survives trimmed", voices({}, {tomb("v1", 100)}),
       voices({voice("v1", 50, 90, std::nullopt, {sample("s1", 100), sample("s2", 101)})}),
       [](const VoiceResult& r) {
         // The update at 90 lies before the deletion at 100, so it is the sample at 101 that keeps
         // the voice alive. Samples are then cut by the same bound: s1 at exactly 100 goes, s2
         // stays.
         ASSERT_EQ(ids_of(r.merged), std::vector<std::string>{"v1"});
         ASSERT_EQ(r.merged.voices[0].samples.size(), 1u);
         EXPECT_EQ(r.merged.voices[0].samples[0].session, "s2");
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         // The tombstone outlives the surviving voice, so the deletion time is still on record for
         // the older samples.
         EXPECT_EQ(r.merged.deleted[0].id, "v1");
       }},
      {"same id, equal winner times: the desktop's copy wins",
       voices({voice("v1", 10, 20, std::nullopt, {sample("a", 5)})}),
       voices({voice("v1", 10, 20, std::nullopt, {sample("a", 5, "BBBB")})}),
       [](const VoiceResult& r) {
         ASSERT_EQ(ids_of(r.merged), std::vector<std::string>{"v1"});
         // Both samples have session "a" and time 5, so the content alone tells whose copy was
         // kept.
         EXPECT_EQ(r.merged.voices[0].samples.at(0).v, "AAAAAA==");
         // Two copies under one id leave no id behind, hence neither a redirect nor a loser
         // tombstone.
         EXPECT_TRUE(r.redirects.empty());
         EXPECT_TRUE(r.merged.deleted.empty());
       }},
      {"matching voices of different ids: the later one wins", voices({voice("d", 10, 20, "c1")}),
       voices({voice("p", 10, 30, "c1")}),
       [](const VoiceResult& r) {
         ASSERT_EQ(ids_of(r.merged), std::vector<std::string>{"p"});
         EXPECT_EQ(r.redirects, (RedirectMap{{"d", "p"}}));
         // The per-side maps cover the ids that side held: "d" came from the desktop, so the phone
         // has nothing to rewrite.
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"d", "p"}}));
         EXPECT_TRUE(r.phone_redirects.empty());
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].id, "d");
         // The loser's tombstone carries the time of the winner, 30, and not the loser's own 20.
         EXPECT_EQ(r.merged.deleted[0].at, 30);
         EXPECT_FALSE(r.merged.deleted[0].into.has_value());
       }},
      {"no update time loses to a positive one", voices({voice("a", 10, std::nullopt, "c")}),
       voices({voice("b", 10, 1, "c")}),
       [](const VoiceResult& r) { EXPECT_EQ(ids_of(r.merged), std::vector<std::string>{"b"}); }},
      {"no update time beats a negative one", voices({voice("b", 10, -5, "c")}),
       voices({voice("a", 10, std::nullopt, "c")}),
       [](const VoiceResult& r) { EXPECT_EQ(ids_of(r.merged), std::vector<std::string>{"a"}); }},
      {"equal times and sides: the smaller id wins", voices({voice("b", 10, 5, "c"), voice("a", 10, 5, "c")}),
       voices({}),
       [](const VoiceResult& r) {
         // "b" stands first in the input, so the result comes from comparing ids and not from the
         // order of the list.
         EXPECT_EQ(ids_of(r.merged), std::vector<std::string>{"a"});
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"b", "a"}}));
       }},
      {"two desktop voices fold with an empty phone set",
       voices({voice("a", 10, 5, "c", {sample("x", 1)}), voice("b", 3, 9, "c", {sample("y", 2)})}), voices({}),
       [](const VoiceResult& r) {
         // "b" wins with 9 against 5 and takes over sample x from "a" beside its own y. Grouping
         // also works inside one side, with nothing from the phone.
         ASSERT_EQ(ids_of(r.merged), std::vector<std::string>{"b"});
         EXPECT_EQ(r.merged.voices[0].samples.size(), 2u);
         EXPECT_EQ(r.merged.voices[0].created_at_unix_seconds, 3);
       }},
      {"a loser id on both sides: one redirect, one tombstone",
       voices({voice("a", 10, 5, "c"), voice("w", 10, 50, "c")}), voices({voice("a", 10, 5, "c")}),
       [](const VoiceResult& r) {
         EXPECT_EQ(r.redirects, (RedirectMap{{"a", "w"}}));
         EXPECT_EQ(r.local_redirects, (RedirectMap{{"a", "w"}}));
         // Both sides held "a", so both need the redirect, while the merged file gets a single
         // tombstone at 50, the update time of "w".
         EXPECT_EQ(r.phone_redirects, (RedirectMap{{"a", "w"}}));
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         EXPECT_EQ(r.merged.deleted[0].at, 50);
       }},
      {"two tombstones of one time: the desktop's stays, gaining the phone's members",
       [] {
         // Built in a lambda called on the spot, because the extra members are set after tomb()
         // has made the tombstone.
         auto f = voices({}, {tomb("v", 7, "desk")});
         f.deleted[0].extra["shared"] = "desk";
         return f;
       }(),
       [] {
         auto f = voices({}, {tomb("v", 7, "phone")});
         f.deleted[0].extra["shared"] = "phone";
         f.deleted[0].extra["only_phone"] = 1;
         return f;
       }(),
       [](const VoiceResult& r) {
         ASSERT_EQ(r.merged.deleted.size(), 1u);
         // At the tie of 7 the target comes from the desktop's tombstone, while the extra members
         // are united by name: "shared" exists on both sides and keeps "desk", "only_phone" has no
         // rival and is added.
         EXPECT_EQ(r.merged.deleted[0].into, "desk");
         EXPECT_EQ(r.merged.deleted[0].extra.at("shared"), json::Value("desk"));
         EXPECT_EQ(r.merged.deleted[0].extra.at("only_phone"), json::Value(1));
       }},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a check returns from that lambda alone, so the later rows still run;
    // the trace names the row that failed.
    c.check(merge_voices(c.local, c.phone));
  }
}

TEST(RecordGroupMerge, ChainOfMatchesIsOneGroupWithOneWinner) {
  // A shares an address with B, B a name with C; A and C share nothing.
  const auto a = contact("a", "Ann", {"ann@x.org"}, 1, 10);
  // The address equals Ann's but for case, and the name equals that of "c" but for case and a
  // trailing space.
  const auto b = contact("b", "Bea", {"ANN@x.org"}, 1, 30);
  const auto c = contact("c", "bea ", {"c@x.org"}, 1, 20);
  // Guards the premise: if these two matched directly, the test would pass without any chain.
  ASSERT_FALSE(contacts_match(a, c));
  // The link "b" comes from the phone while both ends are the desktop's, so the chain has to be
  // followed across the sides.
  const auto result = merge_record_groups(contacts({a, c}), contacts({b}));
  ASSERT_EQ(result.merged.contacts.size(), 1u);
  EXPECT_EQ(result.merged.contacts[0].id, "b");
  EXPECT_EQ(result.redirects, (RedirectMap{{"a", "b"}, {"c", "b"}}));
  // Both losers, "a" at 10 and "c" at 20, came from the desktop, so its map equals the whole one.
  EXPECT_EQ(result.local_redirects, result.redirects);
}

// Both tombstones of a row share the id "t"; their differing targets, "old" and "new", show which
// one the map kept.
struct UpsertCase {
  const char* name;
  vault::Tombstone first;
  Side first_side;
  vault::Tombstone second;
  Side second_side;
  std::optional<std::string> kept_into;
  Side kept_side;
};

TEST(RecordGroupMerge, TombstoneUpsertRule) {
  const std::vector<UpsertCase> cases = {
      {"later replaces", tomb("t", 5, "old"), Side::Local, tomb("t", 6, "new"), Side::Phone, "new", Side::Phone},
      {"earlier stays out", tomb("t", 6, "old"), Side::Phone, tomb("t", 5, "new"), Side::Local, "old", Side::Phone},
      {"equal: local replaces phone", tomb("t", 5, "old"), Side::Phone, tomb("t", 5, "new"), Side::Local, "new",
       Side::Local},
      {"equal: phone never replaces local", tomb("t", 5, "old"), Side::Local, tomb("t", 5, "new"), Side::Phone, "old",
       Side::Local},
      {"equal, same side: the first stays", tomb("t", 5, "old"), Side::Phone, tomb("t", 5, "new"), Side::Phone, "old",
       Side::Phone},
  };
  for (const UpsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    TombstoneMap map;
    upsert_tombstone(map, c.first, c.first_side);
    // The order of the two calls matters: with equal times and equal sides, the one already in the
    // map stays.
    upsert_tombstone(map, c.second, c.second_side);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("t").tombstone.into, c.kept_into);
    // The stored side has to follow the surviving tombstone, since a later tie is decided by it.
    EXPECT_EQ(map.at("t").side, c.kept_side);
  }
}

TEST(RecordGroupMerge, TombstoneUnknownMembersFollowTheDesktopThenTheSurvivor) {
  auto phone_later = tomb("t", 9);
  phone_later.extra = {{"k", json::Value("phone")}, {"p", json::Value(1)}};
  auto local_earlier = tomb("t", 3);
  local_earlier.extra = {{"k", json::Value("local")}};
  TombstoneMap map;
  upsert_tombstone(map, local_earlier, Side::Local);
  upsert_tombstone(map, phone_later, Side::Phone);
  // The phone's later tombstone survives, but on a shared name the
  // desktop's value stays.
  EXPECT_EQ(map.at("t").tombstone.at, 9);
  // Survival and member values are settled apart: 9 beats 3 for the tombstone, yet "k" comes from
  // the desktop's earlier one.
  EXPECT_EQ(map.at("t").tombstone.extra.at("k"), json::Value("local"));
  EXPECT_EQ(map.at("t").tombstone.extra.at("p"), json::Value(1));

  // With both from the phone, the side cannot decide a shared name, so the survivor's value
  // counts: "k" becomes "later", and "e" is carried over from the replaced tombstone. The new id
  // "u" keeps this apart from the entry above.
  auto same_side_later = tomb("u", 9);
  same_side_later.extra = {{"k", json::Value("later")}};
  auto same_side_earlier = tomb("u", 3);
  same_side_earlier.extra = {{"k", json::Value("earlier")}, {"e", json::Value(2)}};
  upsert_tombstone(map, same_side_earlier, Side::Phone);
  upsert_tombstone(map, same_side_later, Side::Phone);
  EXPECT_EQ(map.at("u").tombstone.extra.at("k"), json::Value("later"));
  EXPECT_EQ(map.at("u").tombstone.extra.at("e"), json::Value(2));
}

TEST(RecordGroupMerge, ExtraFieldsOfMembersAreUnitedInMemberOrder) {
  // The tags match because their names differ in case alone.
  auto local = tag("a", "Work", 1, 5);
  local.extra = {{"shared", json::Value("desk")}, {"l", json::Value(1)}};
  auto phone = tag("b", "work", 1, 9);
  phone.extra = {{"shared", json::Value("phone")}, {"p", json::Value(2)}};
  const auto result = merge_record_groups(tags({local}), tags({phone}));
  ASSERT_EQ(result.merged.tags.size(), 1u);
  // The phone's tag wins, yet the desktop's members come first.
  EXPECT_EQ(result.merged.tags[0].id, "b");
  // The first member holding a name sets its value, so "shared" stays "desk" although the phone's
  // tag wins with 9 against 5; "l" and "p" each occur once and are both kept.
  EXPECT_EQ(result.merged.tags[0].extra,
            (json::Object{{"l", json::Value(1)}, {"p", json::Value(2)}, {"shared", json::Value("desk")}}));
}

}  // namespace
}  // namespace tavik::sync::test

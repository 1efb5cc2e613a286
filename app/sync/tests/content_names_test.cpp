/*
 * Pins down which content names of a session are kept for a given marker, and whether its
 * transcript still counts as pending. Each table row is turned into a HelloSession by session_of,
 * and the session and the row's marker then go to transcript_pending and content_names, so both
 * answers are fixed for the same state. A separate test asks content_in_sync and content_rejected
 * about one name at a time. Everything works on maps held in memory, so a row is the whole state
 * behind its expected result.
 */
#include "tavik/sync/exchange/content_names.h"

#include <gtest/gtest.h>

namespace tavik::sync {
namespace {

struct NamesCase {
  std::string name;
  // Digests of the uploaded form by name; content holds the plaintext digests under the same
  // names.
  TextMap inputs;
  TextMap content;
  // Keys carry the kind of digest: a bare name is compared with inputs, "content." with the
  // plaintext digest, and "rejected." marks what was declined.
  TextMap marker;
  bool pending = false;
  // Compared as a vector, so order counts: "transcript" comes before "speakers".
  std::vector<std::string> kept;
};

HelloSession session_of(const NamesCase& c) {
  HelloSession session;
  session.id = "tavik-1";
  session.inputs = c.inputs;
  session.content = c.content;
  return session;
}

class ContentNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ContentNamesTest, KeptNamesAndPendingTranscript) {
  const NamesCase& c = GetParam();
  const HelloSession session = session_of(c);
  // Both checks are EXPECT, so a row that fails on the pending flag still reports its kept names.
  EXPECT_EQ(transcript_pending(session, c.marker), c.pending);
  EXPECT_EQ(content_names(session, c.marker), c.kept);
}

// In WrittenTrueIsPending the transcript digests agree (t and t), yet "3//true" makes it pending,
// while speakers are kept because ps equals ps. The next row adds a rejected.transcript of "old",
// which does not match t, and speakers drop out. The value "true" without the two slashes does not
// make the transcript pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentNamesTest,
    ::testing::Values(
        // Without a marker only the live transcript is kept, and only beside a phone transcript.
        NamesCase{"NoMarkerLiveWithTranscript", {{"live_transcript", "l"}, {"transcript", "t"}}, {}, {}, true,
                  {"live_transcript"}},
        NamesCase{"NoMarkerLiveAlone", {{"live_transcript", "l"}}, {}, {}, false, {}},
        NamesCase{"NoMarkerManifestNeverKept", {{"manifest", "m"}, {"notes", "n"}}, {{"manifest", "pm"}}, {}, false,
                  {}},
        // The marker's transcript key keeps the live transcript too.
        NamesCase{"MarkerTranscriptKeepsLive", {{"live_transcript", "l"}}, {}, {{"transcript", "x"}}, false,
                  {"live_transcript"}},
        // A declined transcript is kept; then speakers declined too are kept.
        NamesCase{"RejectedTranscriptAndSpeakers",
                  {{"transcript", "t2"}, {"speakers", "s2"}},
                  {},
                  {{"rejected.transcript", "t2"}, {"rejected.speakers", "s2"}},
                  false,
                  {"transcript", "speakers"}},
        // Plaintext digests decide when the uploaded form changed.
        NamesCase{"ContentMatchKeepsNotes", {{"notes", "n2"}}, {{"notes", "pn"}}, {{"content.notes", "pn"}}, false,
                  {"notes"}},
        NamesCase{"ContentDiffersWantsNotes", {{"notes", "n2"}}, {{"notes", "pn2"}}, {{"content.notes", "pn"}}, false,
                  {}},
        // A written phone transcript that asks for a rewrite keeps the transcript pending.
        NamesCase{"WrittenTrueIsPending",
                  {{"transcript", "t"}, {"speakers", "s"}},
                  {{"speakers", "ps"}},
                  {{"transcript", "t"}, {"written.transcript", "3//true"}, {"content.speakers", "ps"}},
                  true,
                  {"speakers"}},
        NamesCase{"WrittenTrueWithRejectedTranscriptNeverKeepsSpeakers",
                  {{"transcript", "t"}, {"speakers", "s"}},
                  {{"speakers", "ps"}},
                  {{"transcript", "t"},
                   {"rejected.transcript", "old"},
                   {"written.transcript", "3//true"},
                   {"content.speakers", "ps"}},
                  true,
                  {}},
        NamesCase{"WrittenFalseIsNotPending",
                  {{"transcript", "t"}},
                  {},
                  {{"transcript", "t"}, {"written.transcript", "3//false"}},
                  false,
                  {}},
        NamesCase{"ShortWrittenIsNotPending",
                  {{"transcript", "t"}},
                  {},
                  {{"transcript", "t"}, {"written.transcript", "true"}},
                  false,
                  {}}),
    [](const auto& info) { return info.param.name; });

TEST(ContentInSync, AbsentOnBothSidesEqualDigestsOrEqualPlaintexts) {
  HelloSession session;
  session.inputs = {{"notes", "n"}, {"speakers", "s2"}};
  session.content = {{"speakers", "ps"}};
  // A name missing from both the session and the marker is in sync; the later checks on notes and
  // transcript show that a name on one side only is not.
  EXPECT_TRUE(content_in_sync(session, {}, "transcript"));
  EXPECT_TRUE(content_in_sync(session, {{"notes", "n"}}, "notes"));
  EXPECT_FALSE(content_in_sync(session, {{"notes", "N"}}, "notes"));  // digests compare as exact text
  EXPECT_FALSE(content_in_sync(session, {}, "notes"));
  EXPECT_FALSE(content_in_sync(session, {{"transcript", "t"}}, "transcript"));
  // The uploaded digests differ (s2 and s1), but the equal plaintext digest ps is enough.
  EXPECT_TRUE(content_in_sync(session, {{"speakers", "s1"}, {"content.speakers", "ps"}}, "speakers"));
  EXPECT_TRUE(content_rejected(session, {{"rejected.content.speakers", "ps"}}, "speakers"));
  // Declining s1 says nothing about s2, and there is no declined plaintext digest to match ps.
  EXPECT_FALSE(content_rejected(session, {{"rejected.speakers", "s1"}}, "speakers"));
}

}  // namespace
}  // namespace tavik::sync

/*
 * Checks how an import decides between the transcript a phone sends and the one already in the
 * library, and what happens to the files that go with it. The ranking tests call the deciding
 * functions on transcripts built in memory. The other tests stage a plan, import it directly
 * without the worker, change the plan or the library, and import again. They then compare the
 * library files with the imported marker, which carries digests and the written version from one
 * import to the next.
 */
#include "tavik/sync/import/import_transcript.h"

#include <gtest/gtest.h>

#include "phone_import_fixture.h"
#include "tavik/sync/import/phone_session_import.h"

namespace tavik::sync::test {
namespace {

// Sets just the three values that make up the version key; everything else keeps its default.
transcript::SessionTranscript version(std::int64_t transcribed, std::optional<std::int64_t> edited, bool provisional) {
  transcript::SessionTranscript t;
  t.transcribed_at_unix_seconds = transcribed;
  t.edited_at_unix_seconds = edited;
  t.provisional = provisional;
  return t;
}

TEST(ImportTranscriptRanking, TheArrivingTranscriptWinsOnlyWhereTheRulesSay) {
  // The library copy is first compared with the key an import last wrote. If they match, nobody
  // has touched it, and the arrival wins even when older, as 1690000000 does over 1700000000.
  // Otherwise the higher rank wins and a tie keeps the library copy, unless both have the same
  // version key: 400 against 400 wins in the last row, while 200 against 200 loses with differing
  // keys. A provisional arrival loses to a final copy whatever its times.
  const struct {
    const char* name;
    std::optional<transcript::SessionTranscript> library;
    std::optional<std::string> written;
    transcript::SessionTranscript arriving;
    bool wins;
  } cases[] = {
      {"no library transcript", std::nullopt, std::nullopt, version(1, std::nullopt, false), true},
      {"the library copy is still the one an import wrote", version(1700000000, std::nullopt, false),
       "1700000000//false", version(1690000000, std::nullopt, false), true},
      {"the user edited the library copy since", version(1700000000, 1700000500, false), "1700000000//false",
       version(1690000000, std::nullopt, false), false},
      {"equal ranks keep the library copy", version(100, 200, false), std::nullopt, version(200, std::nullopt, false),
       false},
      {"a later rank wins", version(100, 200, false), std::nullopt, version(201, std::nullopt, false), true},
      {"a provisional library copy without edits ranks 0", version(1700000000, std::nullopt, true), std::nullopt,
       version(5, std::nullopt, false), true},
      {"a provisional arrival never beats a final copy", version(1, std::nullopt, false), std::nullopt,
       version(1700000000, 1700000001, true), false},
      {"the same version key wins", version(300, 400, false), std::nullopt, version(300, 400, false), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arriving_transcript_wins(c.library, c.written, c.arriving), c.wins) << c.name;
  }
  // A transcript without edits leaves the middle part of the key empty, so the two slashes stand
  // together.
  EXPECT_EQ(transcript_version_key(version(1700000000, std::nullopt, false)), "1700000000//false");
  EXPECT_EQ(transcript_version_key(version(100, 200, true)), "100/200/true");
  // The rank is the later of the two times. An edit counts even on a provisional transcript; only
  // one without edits falls to 0.
  EXPECT_EQ(transcript_rank(version(100, 200, true)), 200);
  EXPECT_EQ(transcript_rank(version(300, 200, false)), 300);
}

TEST(ImportTranscriptRanking, APhoneTranscriptIsStoredFinalAndNeverDatedPastTheImport) {
  auto t = *transcript::parse_session_transcript(phone_transcript(10'000 + 3600, 10'000 + 7200, true));
  auto bytes = normalize_phone_transcript(t, 10'000);
  ASSERT_TRUE(bytes);
  // The outer result tells whether normalizing worked; the inner one holds bytes only if something
  // had to change.
  ASSERT_TRUE(*bytes);
  const auto stored = *transcript::parse_session_transcript(**bytes);
  EXPECT_FALSE(stored.provisional);
  // The phone's times, 13,600 and 17,200, both lie past the import at 10,000. Each is brought down
  // to 10,300, which is 300 seconds after the import, so a phone clock running ahead cannot
  // outrank later edits for long.
  EXPECT_EQ(stored.transcribed_at_unix_seconds, 10'300);
  EXPECT_EQ(stored.edited_at_unix_seconds, 10'300);

  auto plain = *transcript::parse_session_transcript(phone_transcript(9'000));
  auto unchanged = normalize_phone_transcript(plain, 10'000);
  ASSERT_TRUE(unchanged);
  // Final already and dated before the import, so there is nothing to rewrite and no new bytes
  // come back.
  EXPECT_FALSE(*unchanged);
}

class ImportTranscriptDecisions : public PhoneImportFixture {
 protected:
  // Imports whatever is staged for the session and names the error if that fails. The ASSERT
  // leaves only this helper, so the test goes on to its own checks.
  void import_ok() {
    auto imported = import_phone_session(view("tavik-17000"), sessions());
    ASSERT_TRUE(imported) << import_error_name(imported.error());
  }
};

TEST_F(ImportTranscriptDecisions, AnEditedLibraryTranscriptStaysAndThePhoneSpeakersAreSetAside) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  stage(plan);
  import_ok();
  // The user edits the transcript in the library.
  const std::string edited = phone_transcript(1690000000, 1690000500, false, "edited by hand");
  // The edit changes the version key from "1690000000//false" to "1690000000/1690000500/false". It
  // no longer matches what the import wrote, and its rank is 500 seconds above the phone's.
  ASSERT_TRUE(sealfile::write_session_file(library("tavik-17000") / "transcript.json", edited));

  plan.speakers = R"({"speakers":[]})";
  stage(plan);
  import_ok();
  EXPECT_EQ(library_file("tavik-17000", "transcript.json"), edited);
  // The speakers belong to the phone's transcript. As that one lost, its labels must not be laid
  // over the edited text.
  EXPECT_EQ(library_file("tavik-17000", "speakers.json"), "<none>");
  auto record = *read_imported_marker(root(), PHONE, "tavik-17000");
  // The transcript digest stands both as received and as rejected, while the speakers are recorded
  // only as rejected.
  EXPECT_EQ(record.at("rejected.transcript"), record.at("transcript"));
  EXPECT_EQ(record.at("rejected.content.speakers"), digest_of(*plan.speakers));
  EXPECT_FALSE(record.contains("speakers"));

  // The next import without the speakers file leaves the library alone.
  plan.speakers.reset();
  // This file is the library's own, no import wrote it. An upload without speakers must therefore
  // not be read as an order to remove it.
  ASSERT_TRUE(sealfile::write_session_file(library("tavik-17000") / "speakers.json", R"({"mine":true})"));
  stage(plan);
  import_ok();
  EXPECT_EQ(library_file("tavik-17000", "speakers.json"), R"({"mine":true})");
  EXPECT_EQ(library_file("tavik-17000", "transcript.json"), edited);
}

TEST_F(ImportTranscriptDecisions, AWinningTranscriptReplacesTheDeduplicatedCopyAndAbsentNotesGo) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  plan.notes = R"({"text":"first"})";
  stage(plan);
  import_ok();
  // A copy derived from the first transcript; it would show outdated text if it outlived the
  // winner.
  ASSERT_TRUE(sealfile::write_session_file(library("tavik-17000") / "transcript.dedup.json", "{}"));

  plan.transcript = phone_transcript(1690000100);
  plan.notes.reset();
  stage(plan);
  import_ok();
  EXPECT_FALSE(exists_nofollow(library("tavik-17000") / "transcript.dedup.json"));
  // The second upload has no notes and no claim that keeps them, so their absence counts as a
  // removal.
  EXPECT_FALSE(exists_nofollow(library("tavik-17000") / "notes.json"));
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000")->at("written.transcript"), "1690000100//false");
}

TEST_F(ImportTranscriptDecisions, ASessionWithSpeakerLabelsButNoDiarizationIdGetsAFreshOne) {
  PhoneSessionPlan plan = two_chunk_session();
  auto t = *transcript::parse_session_transcript(phone_transcript(1690000000));
  // Label 0 is a real speaker, so a value of zero must not be taken for no label.
  t.chunks[0].tracks[0].segments[0].speaker_id = 0;
  plan.transcript = *transcript::serialize_session_transcript(t);
  plan.extra_members = R"("diarization_id":"from-the-phone")";
  stage(plan);
  import_ok();
  // The phone's id never survives a new transcript; the store gives one.
  const std::string id = manifest_text("tavik-17000", "diarization_id");
  EXPECT_EQ(id.size(), 36U) << id;
  EXPECT_NE(id, "from-the-phone");
}

TEST_F(ImportTranscriptDecisions, NotesTheClaimKeepsStay) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.notes = R"({"text":"first"})";
  stage(plan);
  import_ok();
  plan.notes.reset();
  stage(plan);
  const std::string notes_digest = digest_of(R"({"text":"first"})");
  // The claim both announces the notes and lists them as kept, which tells a file left out on
  // purpose from one that was removed. Without it the notes would go, as they do in the test with
  // the winning transcript.
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-17000",
                          claim_of({{"notes", notes_digest}}, {"notes"})));
  import_ok();
  EXPECT_EQ(library_file("tavik-17000", "notes.json"), R"({"text":"first"})");
  EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000")->at("content.notes"), notes_digest);
}

// One caption of 50 ms as a JSON line, without the newline: the caller adds it, and a line lacking
// it counts as cut off. The text goes in unescaped, so it must hold no quotes or backslashes.
std::string caption(std::uint32_t start_ms, std::string_view text) {
  return R"({"track":"mic","start_ms":)" + std::to_string(start_ms) + R"(,"end_ms":)" +
         std::to_string(start_ms + 50) + R"(,"text":")" + std::string(text) + R"(","final":true,"received_at_unix":5})";
}

TEST_F(ImportTranscriptDecisions, LiveCaptionsMakeAProvisionalTranscriptOfTheirCompleteLines) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.live_captions = caption(0, "one") + "\n" + caption(60, "two") + "\n" + caption(120, "three") + "\n" +
                       caption(150, "cut off");
  stage(plan, /*sealed=*/true);
  import_ok();
  const auto t = *transcript::parse_session_transcript(library_file("tavik-17000", "transcript.json"));
  EXPECT_TRUE(t.provisional);
  EXPECT_EQ(t.provider, "live");
  std::vector<std::string> texts;
  // Walks all chunks and tracks so that the check depends on the order of the texts, not on how
  // they are grouped.
  for (const auto& chunk : t.chunks) {
    for (const auto& track : chunk.tracks) {
      for (const auto& segment : track.segments) texts.push_back(segment.text);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
  // The library keeps the captions byte for byte, the cut-off line included; only the transcript
  // made from them leaves it out.
  EXPECT_EQ(library_file("tavik-17000", "live_transcript.jsonl"), *plan.live_captions);
  const auto record = *read_imported_marker(root(), PHONE, "tavik-17000");
  // The upload was sealed, yet both entries hold the digest of the plain captions.
  EXPECT_EQ(record.at("live_transcript"), digest_of(*plan.live_captions));
  EXPECT_EQ(record.at("content.live_transcript"), digest_of(*plan.live_captions));
}

// Live captions that lose against the library's final transcript leave no
// rejection behind: the phone's transcript, announced in the hello but not
// sent, was never set aside, so the speakers file that comes along is taken.
TEST_F(ImportTranscriptDecisions, LiveCaptionsThatLoseRecordNoRejectionAndTheSpeakersAreTaken) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.transcript = phone_transcript(1690000000);
  stage(plan);
  import_ok();
  // Gives the manifest and transcript digests that the claim below announces as the phone's
  // current files.
  const TextMap first = *read_imported_marker(root(), PHONE, "tavik-17000");

  plan.transcript.reset();
  plan.live_captions = caption(0, "one") + "\n" + caption(60, "two") + "\n";
  plan.speakers = R"({"speakers":[{"id":0,"name":"Ana"}]})";
  stage(plan);
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-17000",
                          claim_of({{"manifest", first.at("manifest")},
                                    {"transcript", first.at("transcript")},
                                    {"speakers", digest_of(*plan.speakers)},
                                    {"live_transcript", digest_of(*plan.live_captions)}})));
  import_ok();

  EXPECT_EQ(library_file("tavik-17000", "transcript.json"), phone_transcript(1690000000));
  EXPECT_EQ(library_file("tavik-17000", "speakers.json"), *plan.speakers);
  const TextMap record = *read_imported_marker(root(), PHONE, "tavik-17000");
  // Carried over from the first import, as this upload held no transcript to take a digest from.
  EXPECT_EQ(record.at("transcript"), first.at("transcript"));
  for (const char* key : {"rejected.transcript", "rejected.content.transcript", "rejected.speakers",
                          "rejected.content.speakers"}) {
    EXPECT_FALSE(record.contains(key)) << key;
  }
  EXPECT_EQ(record.at("content.speakers"), digest_of(*plan.speakers));
}

TEST_F(ImportTranscriptDecisions, LiveCaptionsPast16MiBAreDroppedAndMakeNoTranscript) {
  // Tries the limit itself and one byte more, so a shift of the comparison by one shows.
  for (const std::size_t size : {MAX_LIVE_CAPTIONS_BYTES, MAX_LIVE_CAPTIONS_BYTES + 1}) {
    SCOPED_TRACE(size);
    // Empties the library, or the files of the first size would still be there when their absence
    // is checked for the second.
    std::filesystem::remove_all(sessions());
    std::filesystem::create_directories(sessions());
    PhoneSessionPlan plan = two_chunk_session();
    std::string text = caption(0, "one") + "\n";
    // Pads with spaces and ends in a newline, which leaves one real caption and a complete blank
    // line at exactly the wanted size.
    text.resize(size, ' ');
    text.back() = '\n';
    plan.live_captions = text;
    stage(plan);
    import_ok();
    const bool kept = size <= MAX_LIVE_CAPTIONS_BYTES;
    EXPECT_EQ(exists_nofollow(library("tavik-17000") / "live_transcript.jsonl"), kept);
    EXPECT_EQ(exists_nofollow(library("tavik-17000") / "transcript.json"), kept);
    // The digest is recorded for dropped captions as well as for kept ones.
    EXPECT_EQ(read_imported_marker(root(), PHONE, "tavik-17000")->at("content.live_transcript"), digest_of(text));
  }
}

}  // namespace
}  // namespace tavik::sync::test

/*
 * Checks what can be told about a phone session while it is still staged: whether it is ready to
 * import, how much audio has come, which title it shows, and what stays behind once it is refused.
 * The fixture tests store files under root(), write a claim where one matters, then put their
 * questions to view("tavik-17000"). A claim counts by its contents and by the age of its file, so
 * it has to be written before it is aged. The title cleaning test at the end works on plain
 * strings and needs no fixture.
 */
#include "tavik/sync/import/import_readiness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include "phone_import_fixture.h"

namespace tavik::sync::test {
namespace {

using Progress = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

class ImportReadiness : public PhoneImportFixture {
 protected:
  // Ages the claim to exactly `seconds` before now, to the nanosecond: a time
  // in whole seconds would make it up to a second older than asked.
  void age_claim(std::int64_t seconds) {
    const auto path = claim_path(root(), PHONE, "tavik-17000");
    timespec when{};
    // A failed ASSERT ends only this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &when), 0);
    when.tv_sec -= seconds;
    // utimensat takes the access time first and the modification time second; both get the same
    // moment.
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(ImportReadiness, ReadinessAndProgressFollowTheAudioAndTheClaim) {
  const std::string transcript_digest = digest_of("t");
  // Progress is audio files received, then their total, and it is separate from readiness: a
  // missing transcript holds a session back at 2 of 2. Seven days are 604,800 seconds, so the rows
  // with 604,801 and 604,799 sit one second to either side of the limit. Past it the transcript is
  // waived, but with a chunk missing the session still waits at 1 of 2.
  const struct {
    const char* name;
    bool stage_second_chunk;
    std::optional<Claim> claim;
    bool stage_transcript;
    std::optional<std::int64_t> claim_age;
    bool ready;
    Progress progress;
  } cases[] = {
      {"no claim, all audio", true, std::nullopt, false, std::nullopt, true, Progress{{2, 2}}},
      {"a chunk missing", false, std::nullopt, false, std::nullopt, false, Progress{{1, 2}}},
      {"held audio, nothing staged but the manifest", false, claim_of({}, {}, "sha256:x"), false, std::nullopt, true,
       Progress{{2, 2}}},
      {"an announced transcript not staged", true, claim_of({{"transcript", transcript_digest}}), false,
       std::nullopt, false, Progress{{2, 2}}},
      {"an announced transcript staged", true, claim_of({{"transcript", transcript_digest}}), true,
       std::nullopt, true, Progress{{2, 2}}},
      {"an announced transcript kept", true,
       claim_of({{"transcript", transcript_digest}}, {"transcript"}), false, std::nullopt, true,
       Progress{{2, 2}}},
      {"live captions awaited only when live only", true,
       claim_of({{"live_transcript", transcript_digest}}), false, std::nullopt, true, Progress{{2, 2}}},
      {"live only, captions missing", true,
       claim_of({{"live_transcript", transcript_digest}}, {}, std::nullopt, true), false, std::nullopt, false,
       Progress{{2, 2}}},
      {"a claim 7 days and a second old waives the transcript", true,
       claim_of({{"transcript", transcript_digest}}), false, 604801, true, Progress{{2, 2}}},
      {"a claim a second short of 7 days does not", true, claim_of({{"transcript", transcript_digest}}), false,
       604799, false, Progress{{2, 2}}},
      {"an old claim never waives audio", false, claim_of({{"transcript", transcript_digest}}), false, 604801,
       false, Progress{{1, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files and the claim from the row before would otherwise count for this one.
    std::filesystem::remove_all(root());
    PhoneSessionPlan plan = two_chunk_session();
    stage_file("tavik-17000", "manifest.json", fixtures::phone_manifest(plan));
    // A claim that holds audio keeps the first chunk from being staged; its row leaves out the
    // second as well, so 2 of 2 there comes from the claim alone.
    if (!c.claim || !c.claim->held_audio) stage_file("tavik-17000", plan.chunks[0].name, plan.chunks[0].bytes);
    if (c.stage_second_chunk) stage_file("tavik-17000", plan.chunks[1].name, plan.chunks[1].bytes);
    // The body is the "t" that transcript_digest was taken from, so the staged file matches the
    // digest the claim announces.
    if (c.stage_transcript) stage_file("tavik-17000", "transcript.json", "t");
    if (c.claim) {
      ASSERT_TRUE(write_claim(root(), PHONE, "tavik-17000", *c.claim));
    }
    // Comes after write_claim, which would give the file a fresh time again.
    if (c.claim_age) age_claim(*c.claim_age);
    EXPECT_EQ(is_ready_to_import(view("tavik-17000")), c.ready);
    EXPECT_EQ(receiving_progress(view("tavik-17000")), c.progress);
  }
}

TEST_F(ImportReadiness, ManifestsThatNameNoAudioOrDoNotReadAreCountedApart) {
  stage_file("tavik-17000", "manifest.json", R"({"chunks":[]})");
  EXPECT_EQ(missing_audio_files(view("tavik-17000")), std::vector<std::string>{});
  // With no chunks named nothing is missing, yet there is no total to count towards, so progress
  // is absent rather than 0 of 0.
  EXPECT_EQ(receiving_progress(view("tavik-17000")), std::nullopt);

  stage_file("tavik-17000", "manifest.json", "not json");
  EXPECT_TRUE(is_ready_to_import(view("tavik-17000")));  // the import refuses it
  EXPECT_EQ(receiving_progress(view("tavik-17000")), std::nullopt);

  EXPECT_FALSE(is_ready_to_import(view("tavik-4242")));  // nothing staged
}

TEST_F(ImportReadiness, TheLiveCaptionsDigestFollowsTheLastUpload) {
  const auto desktop_public = crypto::x25519_public_key(m_desktop.secret);
  for (const std::string text : {"first\n", "second\n"}) {
    const std::string body = phone_sealed(text, "desk-id", desktop_public);
    ASSERT_TRUE(store_phone_session_file(view("tavik-17000"), "live_transcript.jsonl", digest_of(body),
                                         crypto::as_bytes(body)));
    // The upload is checked against the digest of its sealed body, but what is remembered is the
    // digest of the text inside. The second round proves that a later upload replaces the value.
    EXPECT_EQ(read_plaintext_digest(root(), PHONE, "tavik-17000", "live_transcript.jsonl"), digest_of(text));
  }
  // Sealed to a random key this desktop does not have, so the text cannot be read. The digest of
  // "second\n" must then go, not linger beside a body it does not describe.
  const std::string sealed_elsewhere =
      phone_sealed("x\n", "other", crypto::x25519_public_key(crypto::random_secret<32>()));
  ASSERT_TRUE(store_phone_session_file(view("tavik-17000"), "live_transcript.jsonl", digest_of(sealed_elsewhere),
                                       crypto::as_bytes(sealed_elsewhere)));
  EXPECT_EQ(read_plaintext_digest(root(), PHONE, "tavik-17000", "live_transcript.jsonl"), std::nullopt);
}

TEST_F(ImportReadiness, ARefusalRecordsTheStagedInputsAndClearsTheSession) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.notes = "n";
  plan.live_captions = "l\n";
  stage(plan);
  ASSERT_TRUE(write_phone_refusal(view("tavik-17000"), RefusalReason::Undecodable));
  const auto refusal = read_refusal(root(), PHONE, "tavik-17000");
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason, RefusalReason::Undecodable);
  // The live captions were staged too, but the refusal lists only the manifest and the notes as
  // its inputs.
  EXPECT_EQ(refusal->inputs, (std::map<std::string, std::string>{{"manifest", digest_of(fixtures::phone_manifest(plan))},
                                                                 {"notes", digest_of("n")}}));
  EXPECT_FALSE(staged("tavik-17000"));
}

TEST_F(ImportReadiness, TheTitleComesFromThePhonesMetaElseItsManifest) {
  PhoneSessionPlan plan = two_chunk_session();
  plan.title = "  From the manifest ";
  stage(plan);
  EXPECT_EQ(staged_session_title(view("tavik-17000")), "From the manifest");
  const std::string meta = R"({"schema_version":1,"title":{"value":"From the meta","updated_at_unix_seconds":1}})";
  ASSERT_TRUE(store_inbox_file(root(), PHONE, "tavik-17000", "meta.json", digest_of(meta), crypto::as_bytes(meta)));
  EXPECT_EQ(staged_session_title(view("tavik-17000")), "From the meta");
}

TEST(CleanSessionTitle, ControlsAndDirectionMarksGoAndLongTitlesEndInAnEllipsis) {
  const std::string eighty(80, 'a');
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"Weekly sync", "Weekly sync"},
      {"  padded\t", "padded"},
      {"a\x01" "b\x7f" "c", "abc"},
      {"\u202Eevil\u202C name\u200F", "evil name"},
      {"\xC2\x85" "c1", "c1"},
      {" \u200F ", std::nullopt},
      {"", std::nullopt},
      {eighty, eighty},
      {eighty + "b", std::string(79, 'a') + "\u2026"},
      {std::string(78, 'a') + " " + "bbb", std::string(78, 'a') + "\u2026"},
      {std::string(82, 'x').replace(0, 2, "\u00e9"), "\u00e9" + std::string(78, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_session_title(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavik::sync::test

/*
 * Checks the command that answers with a whole session as one JSON text: the manifest, the
 * transcript and flags for the files present. The sessions are written either as fixtures or as
 * raw manifest text, where the order of chunks matters. Replies are compared partly as raw text,
 * which fixes the key order, and partly after parsing. The error tests separate a missing folder,
 * a locked vault, a broken manifest and an unreadable transcript by the error they give.
 */
#include "tavik/library/session_reading.h"

#include <gtest/gtest.h>

#include "library_test_support.h"
#include "tavik/json/json.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;
using test::write_text;

TEST(SessionReadingTest, AMissingFolderIsSessionNotFound) {
  LibraryProfile profile;
  const auto reply = read_session_command(profile.state(), "tavik-404");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), foundation::AppError::session_not_found("tavik-404"));
}

TEST(SessionReadingTest, TheReplyEchoesTheIdAndGivesTheChunksInIndexOrder) {
  LibraryProfile profile;
  // The chunks are stored in the order 2, 1, 2, so the reply has to sort them and also deal with a
  // repeated index.
  write_text(profile.folder("tavik-1") / "manifest.json",
             R"({"schema_version":4,"session_id":"tavik-1","created_at_unix_seconds":1,"sample_rate":16000,"channels":1,
                 "chunks":[{"index":2,"started_at_unix_seconds":5,"mic_wav_relative":"b","system_wav_relative":"b"},
                           {"index":1,"started_at_unix_seconds":1,"mic_wav_relative":"a","system_wav_relative":"a"},
                           {"index":2,"started_at_unix_seconds":9,"mic_wav_relative":"c","system_wav_relative":"c"}]})");
  const auto reply = read_session_command(profile.state(), "tavik-1");
  ASSERT_TRUE(reply.has_value()) << display_app_error(reply.error());
  const auto value = json::parse(*reply);
  ASSERT_TRUE(value.has_value());
  // The expected start is 39 characters long. It is compared before parsing because a parsed
  // object would not show that session_id comes first.
  EXPECT_EQ(reply->substr(0, 39), R"({"session_id":"tavik-1","manifest_json")");
  // A reference into the parsed document, so value has to outlive it.
  const auto& chunks = value->find("manifest_json")->find("chunks")->as_array();
  // Ascending index order; the chunk repeating index 2 keeps its audio under
  // the next free index.
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].find("mic_wav_relative")->as_string(), "a");
  EXPECT_EQ(chunks[1].find("mic_wav_relative")->as_string(), "b");
  EXPECT_EQ(chunks[2].find("mic_wav_relative")->as_string(), "c");
  // Both "b" and "c" were stored with index 2. "b" comes first in the file and keeps it, and as 1
  // and 2 are then taken, "c" moves to 3.
  EXPECT_EQ(chunks[2].find("index")->as_u64(), 3u);
  EXPECT_TRUE(value->find("transcript_md")->is_null());
  EXPECT_TRUE(
      reply->ends_with(R"("transcript_md":null,"has_dedup":false,"has_transcript":false,"has_summary":false})"));
}

TEST(SessionReadingTest, ASealedSessionGivesItsTranscriptAndFiles) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-2", 2);
  session.storage = testing::Storage::Sealed;
  // One spoken line and one Markdown summary are enough to set has_transcript and has_summary. No
  // de-duplicated transcript is written, so has_dedup stays false.
  session.speech = {"Budget review starts now."};
  session.summary_md = "# Summary";
  profile.write(session);
  const auto reply = read_session_command(profile.state(), "tavik-2");
  ASSERT_TRUE(reply.has_value()) << display_app_error(reply.error());
  const auto value = json::parse(*reply);
  EXPECT_NE(value->find("transcript_md")->as_string().find("Budget review starts now."), std::string::npos);
  EXPECT_TRUE(value->find("has_transcript")->as_bool());
  EXPECT_TRUE(value->find("has_summary")->as_bool());
  EXPECT_FALSE(value->find("has_dedup")->as_bool());
}

TEST(SessionReadingTest, ErrorsOfALockedVaultABrokenManifestAndABadTranscript) {
  LibraryProfile profile;
  auto sealed = test::plain_session("tavik-3", 3);
  sealed.storage = testing::Storage::Sealed;
  profile.write(sealed);
  // Forgetting the cached key before the lock makes the read depend on the vault.
  sealfile::forget_cached_session_key(profile.folder("tavik-3"));
  profile.lock();
  EXPECT_EQ(read_session_command(profile.state(), "tavik-3").error(), foundation::AppError::vault_locked());
  profile.unlock();
  // The same session reads well once the vault is open, so the error above came from the lock and
  // not from a damaged session.
  EXPECT_TRUE(read_session_command(profile.state(), "tavik-3").has_value());

  // A manifest that is present but does not parse gives kind Recording, unlike a folder that is
  // not there, which is session-not-found.
  write_text(profile.folder("tavik-4") / "manifest.json", "{not json");
  const auto broken = read_session_command(profile.state(), "tavik-4");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), foundation::AppErrorKind::Recording);
  EXPECT_TRUE(broken.error().text().starts_with("manifest decode/encode error: ")) << broken.error().text();

  profile.write(test::plain_session("tavik-5", 5));
  // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue it. The whole command must
  // fail with Io and not answer with transcript_md null, which stands for "no transcript".
  write_text(profile.folder("tavik-5") / "transcript.md", "\xc3\x28");
  const auto bad = read_session_command(profile.state(), "tavik-5");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), foundation::AppErrorKind::Io);
}

}  // namespace
}  // namespace tavik::library

/*
 * Exercises the claim file kept for each phone and session: its exact bytes, which texts are read
 * back, when a session counts as claimed, how claims and staged folders are removed, and how a
 * claim's age is judged. Claims are written through the library or put on disk as raw text, and
 * the tests then look at both the returned values and the files left behind. Age is tested by
 * moving the file's timestamps, so no test has to wait.
 */
#include "tavik/sync/inbox/claims.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "inbox_fixture.h"

namespace tavik::sync::test {
namespace {

class Claims : public InboxFixture {
 protected:
  std::filesystem::path file(std::string_view session = "tavik-5") const { return claim_path(root(), PHONE, session); }
  // Sets the claim's last write this far back (forward when negative).
  void age(std::chrono::nanoseconds back) {
    // Subtracting a negative span moves the time ahead: age(-1h) dates the claim an hour into the
    // future.
    const auto at = std::chrono::system_clock::now().time_since_epoch() - back;
    timespec times[2]{};
    times[0].tv_sec = times[1].tv_sec = std::chrono::duration_cast<std::chrono::seconds>(at).count();
    // The remainder is in nanoseconds because subtracting a nanosecond span makes the whole
    // expression nanoseconds; utimensat wants this part below one second.
    times[0].tv_nsec = times[1].tv_nsec = (at % std::chrono::seconds(1)).count();
    ASSERT_EQ(::utimensat(AT_FDCWD, file().c_str(), times, 0), 0);
  }
};

TEST_F(Claims, AreWrittenCompactWithEveryMemberAndKeysInByteOrder) {
  Claim claim;
  // The keys are given out of order on purpose: notes, live_transcript, manifest must come out as
  // live_transcript, manifest, notes. The outer members keep a fixed order of their own, with
  // inputs ahead of content.
  claim.inputs = {{"notes", "n"}, {"live_transcript", "l"}, {"manifest", "m"}};
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-5", claim));
  EXPECT_EQ(slurp(file()),
            R"({"inputs":{"live_transcript":"l","manifest":"m","notes":"n"},"content":{},"kept":[],)"
            R"("held_audio":null,"live_only":false})");
  claim.kept = {"transcript", "notes"};
  claim.held_audio = "sha256:a";
  claim.live_only = true;
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-5", claim));
  EXPECT_EQ(read_claim(root(), PHONE, "tavik-5"), claim);
}

TEST_F(Claims, ReadOnlyWellFormedFiles) {
  // Both an object and a positional array are accepted. The object may leave out held_audio and
  // live_only and may carry unknown members, but not a repeated one. The array must reach
  // held_audio, even if null, so three elements are refused while four or five pass. Text after
  // the value spoils the file.
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"inputs":{},"content":{},"kept":[]})", true},
      {R"({"inputs":{},"content":{},"kept":[],"extra":[1,{"x":2}]})", true},
      {R"([{},{},[],null])", true},
      {R"([{},{},[],"sha256:a",true])", true},
      {R"({"inputs":{},"content":{}})", false},
      {R"({"inputs":{},"content":{},"kept":[],"live_only":true,"live_only":false})", false},
      {R"({"inputs":{},"content":{},"kept":[]} x)", false},
      {R"({"inputs":{"a":1},"content":{},"kept":[]})", false},
      {R"({"inputs":{},"content":{},"kept":"a"})", false},
      {R"([{},{},[]])", false},
      {R"("claim")", false},
  };
  for (const auto& [text, ok] : cases) {
    put(file(), text);
    EXPECT_EQ(read_claim(root(), PHONE, "tavik-5").has_value(), ok) << text;
  }
  // Members left out read as no held audio and not live-only.
  put(file(), R"({"inputs":{},"content":{},"kept":[]})");
  const auto claim = read_claim(root(), PHONE, "tavik-5");
  EXPECT_EQ(claim->held_audio, std::nullopt);
  EXPECT_FALSE(claim->live_only);
}

TEST_F(Claims, DesktopIdsAreNeverClaimedButTheirFoldersMayBeRemoved) {
  EXPECT_EQ(write_claim(root(), PHONE, "tavik-900000000001", Claim{}), std::unexpected(InboxError::BadName));
  std::filesystem::create_directories(staged_sessions_dir(root(), PHONE) / "tavik-900000000001");
  // For an ordinary id this folder alone would make the session claimed; for a desktop id it does
  // not count.
  EXPECT_FALSE(is_session_claimed(root(), PHONE, "tavik-900000000001"));
  EXPECT_TRUE(remove_claim_and_staged(root(), PHONE, "tavik-900000000001"));
  EXPECT_FALSE(exists_nofollow(staged_sessions_dir(root(), PHONE) / "tavik-900000000001"));
  // Removal still checks the name: a desktop id passes, but one that is no session id at all is
  // refused.
  EXPECT_EQ(remove_claim_and_staged(root(), PHONE, "x"), std::unexpected(InboxError::BadName));
}

TEST_F(Claims, ASessionIsClaimedByItsStagedFolderOrItsClaim) {
  EXPECT_FALSE(is_session_claimed(root(), PHONE, "tavik-5"));
  std::filesystem::create_directories(staged_sessions_dir(root(), PHONE) / "tavik-5");
  EXPECT_TRUE(is_session_claimed(root(), PHONE, "tavik-5"));
  // The folder has to go first, or the next check would pass without the claim being looked at.
  ASSERT_TRUE(remove_claim_and_staged(root(), PHONE, "tavik-5"));
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-5", Claim{}));
  EXPECT_TRUE(is_session_claimed(root(), PHONE, "tavik-5"));
  EXPECT_FALSE(is_session_claimed(root(), OTHER_PHONE, "tavik-5"));
}

TEST_F(Claims, RemovalsLeaveAFolderOfTheClaimsNameAndStopAtAFailure) {
  std::filesystem::create_directories(file());
  // Removal reports success although the folder stays: a directory at the claim's path is not a
  // claim to delete.
  EXPECT_TRUE(remove_claim(root(), PHONE, "tavik-5"));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  // Clears the path so that a regular file can be put there.
  std::filesystem::remove(file());
  // A claim that cannot be deleted keeps the staged folder.
  put(file(), "{}");
  put(staged_sessions_dir(root(), PHONE) / "tavik-5" / "manifest.json", "x");
  {
    // Only file removal fails, with EIO; the other operations get 0, no error. The claim is
    // therefore the first thing that cannot be deleted, and the staged manifest must outlive the
    // call.
    syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::RemoveFile ? EIO : 0; },
        [](std::uint64_t) {});
    EXPECT_EQ(remove_claim_and_staged(root(), PHONE, "tavik-5"), std::unexpected(InboxError::Io));
  }
  EXPECT_TRUE(exists_nofollow(staged_sessions_dir(root(), PHONE) / "tavik-5" / "manifest.json"));
}

TEST_F(Claims, AgeCountsFromTheLastWriteAndNeverFromTheFuture) {
  constexpr std::uint64_t WEEK = 604'800;
  EXPECT_FALSE(claim_older_than(root(), PHONE, "tavik-5", WEEK, 0));  // no claim
  ASSERT_TRUE(write_claim(root(), PHONE, "tavik-5", Claim{}));
  EXPECT_FALSE(claim_older_than(root(), PHONE, "tavik-5", WEEK, 0));
  // The extra hour puts the age clearly past the limit, however long the test itself takes.
  age(std::chrono::seconds(WEEK) + std::chrono::hours(1));
  EXPECT_TRUE(claim_older_than(root(), PHONE, "tavik-5", WEEK, 0));
  age(-std::chrono::hours(1));
  // Even a limit of zero seconds must not match a claim dated ahead of the clock. An age of -3600
  // seconds taken as unsigned would wrap to a huge number and look very old.
  EXPECT_FALSE(claim_older_than(root(), PHONE, "tavik-5", 0, 0));
  // Two hours is not older than three.
  age(std::chrono::hours(2));
  EXPECT_FALSE(claim_older_than(root(), PHONE, "tavik-5", 3 * 3600, 0));
}

}  // namespace
}  // namespace tavik::sync::test

// Small rules the sync side applies in the middle of larger work: the bound
// on pending pairing handshakes, the voice merge's removal and pruning
// rules, and whether an imported phone session keeps its library link.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik/sync/pending_handshakes.h"
#include "tavik/sync/import/phone_session_link.h"
#include "tavik/sync/voice_merge_rules.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::sync {
namespace {

// --- pending handshakes ------------------------------------------------------

PendingHandshake handshake(std::string id, std::uint8_t fill) {
  PendingHandshake entry;
  entry.session_id = std::move(id);
  // Filling the whole secret with one value lets a test tell from a single byte which entry it got
  // back.
  for (std::size_t i = 0; i < entry.secret.size(); ++i) entry.secret[i] = fill;
  return entry;
}

// Lists the ids in the container's own order, oldest first, so one comparison checks both who is
// pending and who would be evicted next.
std::vector<std::string> ids(const PendingHandshakes& pending) {
  std::vector<std::string> out;
  for (const PendingHandshake& entry : pending) out.push_back(entry.session_id);
  return out;
}

TEST(PendingHandshakes, AFifthStartEvictsTheOldest) {
  PendingHandshakes pending;
  start_pending_handshake(pending, handshake("A", 1));
  start_pending_handshake(pending, handshake("B", 2));
  start_pending_handshake(pending, handshake("C", 3));
  start_pending_handshake(pending, handshake("D", 4));
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"A", "B", "C", "D"}));
  // Four entries are the bound, so the fifth start pushes out A, the first one in.
  start_pending_handshake(pending, handshake("E", 5));
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"B", "C", "D", "E"}));
  // An evicted handshake can no longer be taken, so a phone that started it has to start again.
  EXPECT_EQ(take_pending_handshake(pending, "A"), std::nullopt);
  // Taking works from the middle of the list and removes the entry; the others keep their order.
  const auto c = take_pending_handshake(pending, "C");
  ASSERT_TRUE(c);
  // 3 is the fill given to C, which shows that the secret belongs to the id asked for.
  EXPECT_EQ(c->secret[0], 3);
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"B", "D", "E"}));
  // A second take finds nothing, so each started handshake can be used once.
  EXPECT_EQ(take_pending_handshake(pending, "C"), std::nullopt);
}

TEST(PendingHandshakes, AFourthStartEvictsNobody) {
  PendingHandshakes pending;
  for (const char* id : {"A", "B", "C"}) start_pending_handshake(pending, handshake(id, 9));
  // Three are pending before this start, so the fourth reaches the bound without passing it.
  start_pending_handshake(pending, handshake("D", 9));
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"A", "B", "C", "D"}));
  // Dropping removes the front entry and hands it back, leaving three, so the push below makes
  // four again.
  const PendingHandshake oldest = drop_oldest_pending_handshake(pending);
  EXPECT_EQ(oldest.session_id, "A");
  push_pending_handshake(pending, handshake("F", 6));
  EXPECT_EQ(ids(pending), (std::vector<std::string>{"B", "C", "D", "F"}));
}

// --- voice merge --------------------------------------------------------------

vault::Sample sample(std::optional<std::uint32_t> speaker, std::int64_t at) {
  // Session and diarization id are fixed to those of the marker in the removal test, so only
  // speaker and time decide whether a sample matches it.
  vault::Sample out;
  out.session = "s1";
  out.diarization_id = "d1";
  out.speaker = speaker;
  out.at = at;
  return out;
}

// A marker applies only to its own voiceprint, session, diarization and speaker, and then a sample
// survives only if it is strictly newer. With the marker at 100, a sample at 101 stays while those
// at 100 and 99 go.
TEST(VoiceMerge, ASampleOutlivesOnlyAnOlderRemoval) {
  const vault::Removed marker{"v1", "s1", "d1", 2, std::nullopt, 100, {}};
  const RemovalMarkers markers{{removal_key(marker), marker}};
  EXPECT_TRUE(sample_outlives_removal(markers, "v1", sample(2, 101)));
  EXPECT_FALSE(sample_outlives_removal(markers, "v1", sample(2, 100)));
  EXPECT_FALSE(sample_outlives_removal(markers, "v1", sample(2, 99)));
  // These samples have time 0, far older than the marker, and stay only because their speaker or
  // voiceprint is a different one.
  EXPECT_TRUE(sample_outlives_removal(markers, "v1", sample(3, 0)));
  EXPECT_TRUE(sample_outlives_removal(markers, "v1", sample(std::nullopt, 0)));
  EXPECT_TRUE(sample_outlives_removal(markers, "v2", sample(2, 0)));
  vault::Sample legacy = sample(2, 0);
  // With legacy set, the sample no longer falls under the marker, although voiceprint, session,
  // diarization and speaker still agree.
  legacy.legacy = 0;
  EXPECT_TRUE(sample_outlives_removal(markers, "v1", legacy));
}

// The id is the same for every voiceprint, so the entries in the pruned list differ only by their
// time.
vault::Voiceprint rules_voiceprint(std::optional<std::string> contact, std::int64_t created,
                                   std::optional<std::int64_t> updated, std::vector<std::int64_t> sample_times) {
  vault::Voiceprint out;
  out.id = "vp1";
  out.contact_id = std::move(contact);
  out.created_at_unix_seconds = created;
  out.updated_at_unix_seconds = updated;
  for (const std::int64_t at : sample_times) out.samples.push_back(sample(1, at));
  return out;
}

// True means the voiceprint stays. For a removed contact the call returns false and records the
// latest of the removal, creation, update and sample times.
TEST(VoiceMerge, VoiceprintsOfRemovedContactsLeaveWithTheirLatestTime) {
  const RemovedContacts removed{{"c1", 50}, {"c2", 200}};
  PrunedVoiceprints pruned;
  // A voiceprint without a contact, or with one that was not removed, stays and leaves no entry.
  EXPECT_TRUE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint(std::nullopt, 10, 70, {90})));
  EXPECT_TRUE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint("c9", 10, 70, {90})));
  EXPECT_TRUE(pruned.empty());
  // The latest of 50, 10, 70, 90 and 20 is the sample at 90, not the removal.
  EXPECT_FALSE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint("c1", 10, 70, {90, 20})));
  // Here the removal at 200 is later than everything in the voiceprint, so it gives the time.
  EXPECT_FALSE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint("c2", 10, 70, {90})));
  // Without update or samples only removal and creation count: 50 against 10 gives 50, and in the
  // next call 50 against 80 gives 80.
  EXPECT_FALSE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint("c1", 10, std::nullopt, {})));
  EXPECT_FALSE(prune_voiceprint_of_removed_contact(removed, pruned, rules_voiceprint("c1", 80, std::nullopt, {})));
  // Entries are appended in call order, and a repeated id is not merged.
  EXPECT_EQ(pruned, (PrunedVoiceprints{{"vp1", 90}, {"vp1", 200}, {"vp1", 50}, {"vp1", 80}}));
}

// --- library links of imported phone sessions -------------------------------

class KeepLink : public ::testing::Test {
 protected:
  // Creating the library folder up front means a dropped link comes from a missing mic file, not a
  // missing folder.
  KeepLink() {
    std::filesystem::create_directories(library());
  }
  std::filesystem::path library() const { return m_dir.path() / "library" / "sessions" / "lib-1"; }
  // Parent folders are created first because an ofstream does not create them. The four bytes are
  // enough, as the tests depend on the file's presence, not its audio.
  void plant(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "RIFF";
  }
  std::optional<std::string> keep(std::vector<std::string> chunks, bool same_phone = true) {
    return keep_link_if_mics_present(std::string("lib-1"), same_phone, library(), chunks);
  }

  testing::TempDir m_dir;
};

TEST_F(KeepLink, EveryChunkNeedsAMicFileBesideIt) {
  plant(library() / "chunks" / "000" / "mic.wav");
  // Only the chunk's folder matters: the last piece is replaced, so anything.m4a leads to
  // chunks/000/mic.wav.
  EXPECT_EQ(keep({"chunks/000/anything.m4a"}), "lib-1");
  // One chunk without its mic file drops the link, even though the other has one.
  EXPECT_EQ(keep({"chunks/000/mic.wav", "chunks/001/mic.wav"}), std::nullopt);
  plant(library() / "chunks" / "001" / "mic.wav");
  EXPECT_EQ(keep({"chunks/000/mic.wav", "chunks/001/mic.wav"}), "lib-1");
  // A chunk without a folder looks for mic.wav directly in the library session's folder.
  EXPECT_EQ(keep({"mic.m4a"}), std::nullopt);
  plant(library() / "mic.wav");
  EXPECT_EQ(keep({"mic.m4a"}), "lib-1");
}

TEST_F(KeepLink, NoChunksKeepsTheLinkOnlyForTheSamePhone) {
  // With no chunks there is nothing to find missing, so the link stays.
  EXPECT_EQ(keep({}), "lib-1");
  // Planted so that the refusals below come from the other phone and not from a missing file.
  plant(library() / "mic.wav");
  EXPECT_EQ(keep({}, false), std::nullopt);
  EXPECT_EQ(keep({"mic.m4a"}, false), std::nullopt);
  // Without a link to begin with, there is none to keep.
  EXPECT_EQ(keep_link_if_mics_present(std::nullopt, true, library(), {}), std::nullopt);
}

TEST_F(KeepLink, DirectoriesAndLinksDoNotCount) {
  // A directory with the right name exists at the path but is not a regular file.
  std::filesystem::create_directories(library() / "a" / "mic.wav");
  EXPECT_EQ(keep({"a/x.m4a"}), std::nullopt);
  plant(m_dir.path() / "real.wav");
  std::filesystem::create_directories(library() / "b");
  // The target is a real file, so following the link would find it; the refusal shows that the
  // link itself is examined.
  std::filesystem::create_symlink(m_dir.path() / "real.wav", library() / "b" / "mic.wav");
  EXPECT_EQ(keep({"b/x.m4a"}), std::nullopt);
}

TEST_F(KeepLink, TextsFromThePhoneNeverReachOutsideTheFolder) {
  // Joined as they stand, these texts would name the planted files above
  // the library session's folder (<tmp>/library/sessions/lib-1).
  plant(m_dir.path() / "library" / "x" / "mic.wav");
  plant(m_dir.path() / "library" / "sessions" / "x" / "mic.wav");
  // The three planted files sit two, one and three levels up, matching the first three texts below
  // in that order.
  plant(m_dir.path() / "x" / "mic.wav");
  EXPECT_EQ(keep({"../../x/mic.m4a"}), std::nullopt);
  EXPECT_EQ(keep({"../x/mic.m4a"}), std::nullopt);
  EXPECT_EQ(keep({"../../../x/mic.m4a"}), std::nullopt);
  // A path join with an absolute right side discards the left side, so this text would otherwise
  // start at the filesystem root.
  EXPECT_EQ(keep({"/x/mic.m4a"}), std::nullopt);
  // Joined piece by piece, the same texts name x/mic.wav inside the folder.
  plant(library() / "x" / "mic.wav");
  // The ".." pieces and the leading slash drop out, so all three chunks lead to the same mic.wav
  // in lib-1/x.
  EXPECT_EQ(keep({"../../x/mic.m4a", "../x/a.m4a", "/x/b.m4a"}), "lib-1");
}

}  // namespace
}  // namespace tavik::sync

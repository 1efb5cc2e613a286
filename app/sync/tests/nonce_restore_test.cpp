// The record put back from an older copy while the program is stopped,
// and the program killed at any point of its writes: after a clean stop no
// request accepted before it can be played again, and after a kill the
// honest phone's next request is never refused.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;

// Which of the record's files a backup put back.
enum class PutBack { Both, JournalOnly, FileOnlyAfterARewrite, BothWithTheirVouch };

struct RestoreCase {
  std::string name;
  PutBack what;
  // Nonces accepted in the run after the copy, before the stop.
  int after_copy;
  friend void PrintTo(const RestoreCase& c, std::ostream* out) { *out << c.name; }
};

class RestoredAfterACleanStop : public ReplayGuard, public ::testing::WithParamInterface<RestoreCase> {};

// The copy is taken well into a run, so the identity was last told of an
// earlier generation than the copy's; the run then stops cleanly.
TEST_P(RestoredAfterACleanStop, RefusesEveryRequestAcceptedBeforeTheStop) {
  const RestoreCase& c = GetParam();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(accept("A", "early-" + std::to_string(i)));
  restart();
  ASSERT_TRUE(accept("A", "first of the run"));
  ASSERT_TRUE(accept("B", "b"));
  const RecordCopy copy = copy_record();
  const std::string vouch_copy = read_file(vouch_file());
  std::vector<std::string> after;
  for (int i = 0; i < c.after_copy; ++i) {
    after.push_back("after-" + std::to_string(i));
    ASSERT_TRUE(accept("A", after.back()));
  }
  // A rewrite of the file, as the journal's growth or a prune makes one.
  if (c.what == PutBack::FileOnlyAfterARewrite) {
    const std::vector<std::string> keep = {"A", "B"};
    prune(keep);
  }
  close_replay_guard(profile(), vault());
  restart();

  RecordCopy put = copy;
  if (c.what == PutBack::JournalOnly) put.file = copy_record().file;
  if (c.what == PutBack::FileOnlyAfterARewrite) put.journal = copy_record().journal;
  put_back(put);
  if (c.what == PutBack::BothWithTheirVouch) write_file(vouch_file(), vouch_copy);
  m_clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(check("A", after.front()), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  EXPECT_EQ(check("A", after.back()), NonceVerdict::Refused);
  EXPECT_EQ(check("B", "b"), NonceVerdict::NowPairAgain) << "a replayed nonce passed";
  EXPECT_EQ(load_nonce_set(file()).lost_at_unix, m_clock.now_unix());
  EXPECT_EQ(remembered().lost_at_unix, m_clock.now_unix());
  // A phone paired since is served.
  EXPECT_TRUE(accept("C", "c", m_clock.now_unix() + 1));
}

INSTANTIATE_TEST_SUITE_P(
    ReplayGuard, RestoredAfterACleanStop,
    ::testing::Values(RestoreCase{"BothFilesTwoRequestsOn", PutBack::Both, 2},
                      RestoreCase{"BothFilesSixtySevenRequestsOn", PutBack::Both, 67},
                      RestoreCase{"JournalOnly", PutBack::JournalOnly, 2},
                      RestoreCase{"FileOnlyAfterARewrite", PutBack::FileOnlyAfterARewrite, 2},
                      // The stop sealed the generation into the identity.
                      RestoreCase{"BothFilesWithTheirVouch", PutBack::BothWithTheirVouch, 2}),
    [](const auto& info) { return info.param.name; });

// The file alone put back while it has not been rewritten since: it is the
// same record, the journal still holds the newer nonces, nothing was lost.
TEST_F(ReplayGuard, TheFileAlonePutBackUnchangedLosesNothing) {
  ASSERT_TRUE(accept("A", "a1"));
  const RecordCopy copy = copy_record();
  ASSERT_TRUE(accept("A", "a2"));
  close_replay_guard(profile(), vault());
  restart();
  put_back({.file = copy.file, .journal = copy_record().journal});
  EXPECT_EQ(check("A", "a2"), NonceVerdict::Refused);
  EXPECT_TRUE(accept("A", "a3"));
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

// A run that ends without its clean stop (killed) after so many nonces:
// the honest phone's next request is served, and no earlier one is.
class KilledAfterWrites : public ReplayGuard, public ::testing::WithParamInterface<int> {};

TEST_P(KilledAfterWrites, ServeTheHonestPhoneAndNoReplay) {
  ASSERT_TRUE(accept("A", "before the run"));
  close_replay_guard(profile(), vault());
  restart();
  std::vector<std::string> sent;
  for (int i = 0; i < GetParam(); ++i) {
    sent.push_back("n-" + std::to_string(i));
    ASSERT_TRUE(accept("A", sent.back()));
  }
  restart();
  EXPECT_TRUE(accept("A", "next")) << "the honest phone was refused";
  EXPECT_FALSE(accept("A", "before the run"));
  for (const std::string& nonce : sent) EXPECT_EQ(check("A", nonce), NonceVerdict::Refused) << nonce;
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

INSTANTIATE_TEST_SUITE_P(ReplayGuard, KilledAfterWrites, ::testing::Values(1, 2, 63, 64, 65));

// Killed while a nonce's line was half written: that request was never
// answered; the phone's next request is served, the earlier ones are not.
TEST_F(ReplayGuard, AKillInTheMiddleOfALineRefusesNoHonestRequest) {
  ASSERT_TRUE(accept("A", "a1"));
  ASSERT_TRUE(accept("A", "a2"));
  {
    std::ofstream out(journal(), std::ios::binary | std::ios::app);
    out << R"({"device":"A","no)";
  }
  restart();
  EXPECT_TRUE(accept("A", "a3")) << "the honest phone was refused";
  EXPECT_FALSE(accept("A", "a1"));
  EXPECT_FALSE(accept("A", "a2"));
  restart();
  EXPECT_FALSE(accept("A", "a3"));
  EXPECT_TRUE(accept("A", "a4"));
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(warnings());
}

// Killed at each step of a whole write (the record's first write, and a
// rewrite as a prune makes): whichever files the kill leaves, the next run
// serves the honest phone and refuses the earlier nonces.
struct WholeWriteKill {
  std::string name;
  bool first_write;
  int renames_done;  // the renames that ran before the kill
};

class KilledInAWholeWrite : public ReplayGuard, public ::testing::WithParamInterface<WholeWriteKill> {};

TEST_P(KilledInAWholeWrite, ServesTheHonestPhone) {
  const WholeWriteKill& c = GetParam();
  if (!c.first_write) {
    ASSERT_TRUE(accept("A", "a1"));
    ASSERT_TRUE(accept("A", "a2"));
    restart();
    ASSERT_TRUE(accept("A", "a3"));
  }
  {
    std::atomic<int> renames{0};
    syncsafe::ScopedFileFaults faults(
        [&](syncsafe::FileOp op, const fs::path& path) {
          if (op != syncsafe::FileOp::Rename || path.parent_path() != profile() || path == identity_file()) return 0;
          return renames.fetch_add(1) >= c.renames_done ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    if (c.first_write) {
      EXPECT_FALSE(accept("A", "a1"));
    } else {
      const std::vector<std::string> keep = {"A"};
      prune(keep);
    }
  }
  restart();
  EXPECT_TRUE(accept("A", "next")) << "the honest phone was refused";
  if (!c.first_write) {
    for (const char* nonce : {"a1", "a2", "a3"}) EXPECT_EQ(check("A", nonce), NonceVerdict::Refused) << nonce;
  }
  const auto warned = warnings();
  for (const std::string& line : warned) EXPECT_EQ(line.find("lost nonces"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(ReplayGuard, KilledInAWholeWrite,
                         ::testing::Values(WholeWriteKill{"FirstWriteBeforeTheFile", true, 0},
                                           WholeWriteKill{"FirstWriteBeforeTheJournal", true, 1},
                                           WholeWriteKill{"RewriteBeforeTheNewBase", false, 0},
                                           WholeWriteKill{"RewriteBeforeTheFile", false, 1},
                                           WholeWriteKill{"RewriteBeforeTheJournalIsReset", false, 2}),
                         [](const auto& info) { return info.param.name; });

// Killed at every step of a request's write, the record's and its
// vouch's (each file operation from the k-th on fails, as a kill before it
// leaves the disk), as an append and as the record's whole write: the next
// run serves the honest phone, refuses every request that was answered,
// and finds the record put back from before them older.
class KilledAtEveryStep : public ReplayGuard, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledAtEveryStep, ServesTheHonestPhoneAndFindsTheRecordPutBack) {
  const bool whole = GetParam();
  bool all_ran = false;
  int steps = 0;
  for (int k = 0; !all_ran && k < 64; ++k, ++steps) {
    SCOPED_TRACE(k);
    const std::string round = "-" + std::to_string(k);
    fs::remove(file());
    fs::remove(journal());
    fs::remove(vouch_file());
    fs::remove(identity_file());
    restart();
    pair({"A"});
    ASSERT_TRUE(accept("A", "a1" + round));
    const RecordCopy before = copy_record();
    ASSERT_TRUE(accept("A", "a2" + round));
    if (whole) {
      // A journal torn at its end: the next write is the record's whole.
      std::ofstream(journal(), std::ios::binary | std::ios::app) << R"({"dev)";
      restart();
    }
    NonceVerdict third = NonceVerdict::Refused;
    {
      std::atomic<int> ops{0};
      syncsafe::ScopedFileFaults faults(
          [&](syncsafe::FileOp, const fs::path& path) {
            if (!path.empty() && path.parent_path() != profile()) return 0;
            if (path == identity_file()) return 0;
            return ops.fetch_add(1) >= k ? EIO : 0;
          },
          [](std::uint64_t) {});
      third = check("A", "a3" + round);
      all_ran = third == NonceVerdict::Recorded;
    }
    restart();
    const std::size_t said = warnings().size();
    EXPECT_TRUE(accept("A", "next" + round)) << "the honest phone was refused";
    for (const std::string nonce : {"a1", "a2", "a3"}) {
      if (nonce == "a3" && third != NonceVerdict::Recorded) continue;
      EXPECT_EQ(check("A", nonce + round), NonceVerdict::Refused) << nonce;
    }
    const auto warned = warnings();
    for (std::size_t i = said; i < warned.size(); ++i) {
      EXPECT_EQ(warned[i].find("lost nonces"), std::string::npos) << warned[i];
    }
    restart();
    put_back(before);
    EXPECT_EQ(check("A", "a2" + round), NonceVerdict::NowPairAgain) << "the record put back passed a2 again";
  }
  EXPECT_TRUE(all_ran) << "the request never went through";
  // The record's line (or its files and bases) and the vouch's: each a
  // step of its own.
  EXPECT_GE(steps, whole ? 6 : 3);
  RecordProperty("steps", steps);
}

INSTANTIATE_TEST_SUITE_P(ReplayGuard, KilledAtEveryStep, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WholeWrite" : "Append"; });

// The journal grows past the file and is folded into it: the record reads
// the same, the journal is reset to its base.
TEST_F(ReplayGuard, AJournalThatOutgrowsTheFileIsFoldedIntoIt) {
  std::size_t n = 0;
  while (fs::exists(journal()) ? fs::file_size(journal()) <= JOURNAL_BYTES_BEFORE_REWRITE : n == 0) {
    ASSERT_TRUE(accept("A", "nonce-" + std::to_string(n++)));
  }
  ASSERT_TRUE(accept("A", "nonce-" + std::to_string(n++)));
  const NonceSet record = load_nonce_set(file());
  EXPECT_EQ(record.seen.at("A").size(), n);
  EXPECT_EQ(record.generation, n);
  EXPECT_LT(fs::file_size(journal()), 200U) << "the journal holds its base alone";
  EXPECT_EQ(parse_nonce_set(read_file(file()))->seen.at("A").size(), n);
  restart();
  EXPECT_FALSE(accept("A", "nonce-0"));
  EXPECT_TRUE(accept("A", "fresh"));
}

}  // namespace
}  // namespace tavik::sync::test

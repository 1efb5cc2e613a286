// Journals beside the nonce file that no run of the program wrote: a line
// of garbage among whole ones, a line of a device never paired, and
// journals far larger than the record they extend (a sparse file whose
// zeros read as one torn last line, megabytes of entries). The guard reads
// each within a few megabytes, and a request accepted before stays
// refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replay_guard_fixture.h"
#include "tavik/testing/process_status.h"

namespace tavik::sync::test {
namespace {

namespace fs = std::filesystem;
using tavik::testing::status_kib;

// What reading the record may add to the process at its peak.
constexpr std::uint64_t PEAK_LIMIT_KIB = 16 * 1024;

class HostileJournal : public ReplayGuard {
 protected:
  // Two nonces of phone A accepted, and the program stopped cleanly.
  void accept_and_stop() {
    ASSERT_TRUE(accept("A", "first"));
    ASSERT_TRUE(accept("A", "second"));
    close_replay_guard(profile(), vault());
    restart();
  }
};

TEST_F(HostileJournal, AGarbageLineAmongWholeOnesIsALoss) {
  accept_and_stop();
  std::string text = read_file(journal());
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  text.insert(first_end + 1, "{\"device\":\"A\",\"nonce\":\n");
  write_file(journal(), text);
  EXPECT_EQ(check("A", "first"), NonceVerdict::NowPairAgain) << "a nonce accepted before passed";
  EXPECT_EQ(check("A", "second"), NonceVerdict::Refused);
  EXPECT_TRUE(accept("C", "c", m_clock.now_unix() + 1)) << "a phone paired since is served";
}

// Lines of a device never paired, one or 40 KB of them, among the
// journal's: passed over and said once, left out of the record at its next
// write, and a paired phone's nonces still hold.
class UnpairedLines : public HostileJournal, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UnpairedLines, ArePassedOverAndSaidOnce) {
  const std::size_t lines = GetParam();
  accept_and_stop();
  {
    std::ofstream out(journal(), std::ios::app);
    for (std::size_t i = 0; i < lines; ++i) out << R"({"device":"ghost","nonce":"nonce-)" << i << "\"}\n";
  }
  restart();
  EXPECT_EQ(check("A", "first"), NonceVerdict::Refused) << "a nonce accepted before passed";
  EXPECT_TRUE(accept("A", "third"));
  EXPECT_EQ(check("ghost", "nonce-0"), NonceVerdict::Refused) << "a device that is not paired";
  EXPECT_TRUE(accept("A", "fourth"));
  EXPECT_EQ(read_file(journal()).find("ghost"), std::string::npos) << "the record keeps them";
  EXPECT_EQ(read_file(file()).find("ghost"), std::string::npos) << "the record keeps them";
  EXPECT_EQ(warnings(), (std::vector<std::string>{"sync: the nonce file sync.desk-test.nonces.json holds " +
                                                  std::to_string(lines) +
                                                  " nonces of 1 devices that are not paired; they are passed over"}));
  restart();
  EXPECT_EQ(check("A", "third"), NonceVerdict::Refused);
  EXPECT_EQ(warnings().size(), 1U) << "the next run finds none";
}

INSTANTIATE_TEST_SUITE_P(ReplayGuard, UnpairedLines, ::testing::Values(1, 1000));

struct OversizeCase {
  const char* name;
  // Appended to the journal of a small record.
  enum class Tail { SparseZeros, EntriesOfAStranger } tail;
  std::uint64_t bytes;
};

void PrintTo(const OversizeCase& c, std::ostream* out) { *out << c.name; }

class OversizeJournal : public HostileJournal, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(OversizeJournal, IsReadWithinAFewMegabytesAndLetsNoReplayThrough) {
  const OversizeCase& c = GetParam();
  accept_and_stop();
  const std::uint64_t whole = fs::file_size(journal());
  if (c.tail == OversizeCase::Tail::SparseZeros) {
    fs::resize_file(journal(), whole + c.bytes);
  } else {
    std::ofstream out(journal(), std::ios::app | std::ios::binary);
    for (std::uint64_t i = 0, written = 0; written < c.bytes; ++i) {
      const std::string line = R"({"device":"stranger","nonce":")" + std::to_string(i) + "\"}\n";
      out << line;
      written += line.size();
    }
  }

  // The peak is measured from here: the kernel forgets the earlier one.
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::uint64_t before = status_kib("VmRSS");
  const NonceVerdict replayed = check("A", "first");
  const std::uint64_t peak = status_kib("VmHWM");
  RecordProperty("peak_added_kib", static_cast<int>(peak - std::min(peak, before)));
  EXPECT_LT(peak - std::min(peak, before), PEAK_LIMIT_KIB) << "peak " << peak << " KiB, before " << before;
  EXPECT_NE(replayed, NonceVerdict::Recorded) << "a nonce accepted before passed";
  EXPECT_TRUE(accept("C", "c", m_clock.now_unix() + 1)) << "a phone paired since is served";
}

INSTANTIATE_TEST_SUITE_P(
    ReplayGuard, OversizeJournal,
    ::testing::Values(OversizeCase{"ASparseGigabyteReadAsATornLine", OversizeCase::Tail::SparseZeros, 1ull << 30},
                      OversizeCase{"EightMegabytesOfAStrangersEntries", OversizeCase::Tail::EntriesOfAStranger,
                                   8ull << 20}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavik::sync::test

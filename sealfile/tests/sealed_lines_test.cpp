/*
 * Covers files made of a header line followed by one sealed, Base64 encoded record per line.
 * Reading tries the given keys on each record, returns the plaintexts in file order and counts
 * records that decode but do not open. Other tests look at single records, at finding which key a
 * file uses, and at telling sealed files from plain ones by their first bytes.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tavik/sealfile/sealed_lines.h"

namespace tavik::sealfile {
namespace {

const crypto::Key32 KEY = test::key_of(1);
const crypto::Key32 OLD_KEY = test::key_of(2);
const std::string LINES_CONTEXT = "live_transcript.jsonl";

std::string record(const crypto::Key32& key, std::string_view plaintext, std::string_view context = LINES_CONTEXT) {
  // The sealed text carries no line end, so callers add "\n" themselves. The context must be the
  // same when the record is opened.
  return seal_line(key, test::bytes_of(context), test::bytes_of(plaintext));
}

struct ReadCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
  // Counts only records that decode but open under none of the keys; text that is not a record is
  // left out of it.
  std::size_t unreadable;
};

class ReadSealedLines : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSealedLines, GivesTheRecordsThatOpenAndCountsTheOthers) {
  const std::array<crypto::Key32, 2> keys{KEY, OLD_KEY};
  const SealedLines result = read_sealed_lines(keys, test::bytes_of(LINES_CONTEXT), GetParam().text);
  std::vector<std::string> lines;
  for (const auto& line : result.lines) lines.emplace_back(line.begin(), line.end());
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(result.unreadable, GetParam().unreadable);
}

// The header must match exactly: with another version or a stray space no record is read or
// counted. Blank lines and CRLF ends are accepted, and a last record needs no line end. The torn
// record is cut from 48 to 30 characters, which is not whole Base64, so it is passed over and not
// counted as unreadable.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSealedLines,
    ::testing::Values(
        ReadCase{"HeaderOnly", "TSR1 1\n", {}, 0}, ReadCase{"HeaderWithoutNewline", "TSR1 1", {}, 0},
        ReadCase{"OtherVersion", "TSR1 2\n" + record(KEY, "a") + "\n", {}, 0},
        ReadCase{"SpaceAfterHeader", "TSR1 1 \n" + record(KEY, "a") + "\n", {}, 0},
        ReadCase{"EmptyFirstLine", "\nTSR1 1\n" + record(KEY, "a") + "\n", {}, 0},
        ReadCase{"ThreeRecords", "TSR1 1\n" + record(KEY, "a") + "\n" + record(KEY, "b") + "\n" + record(KEY, "c") + "\n",
                 {"a", "b", "c"}, 0},
        ReadCase{"CrLfLineEnds", "TSR1 1\r\n" + record(KEY, "a") + "\r\n\r\n" + record(KEY, "b") + "\r\n", {"a", "b"}, 0},
        ReadCase{"TwoKeys", "TSR1 1\n" + record(OLD_KEY, "a") + "\n" + record(KEY, "b") + "\n" + record(OLD_KEY, "c"),
                 {"a", "b", "c"}, 0},
        ReadCase{"OtherContextIsCounted", "TSR1 1\n" + record(KEY, "a", "other.jsonl") + "\n" + record(KEY, "b") + "\n",
                 {"b"}, 1},
        ReadCase{"UnknownKeyIsCounted", "TSR1 1\n" + record(test::key_of(9), "a") + "\n", {}, 1},
        ReadCase{"NotBase64IsSkipped", "TSR1 1\nhello\n" + record(KEY, "a") + "\n", {"a"}, 0},
        ReadCase{"TornLastRecordIsNotData", "TSR1 1\n" + record(KEY, "a") + "\n" + record(KEY, "bbbbbbbb").substr(0, 30),
                 {"a"}, 0},
        ReadCase{"EmptyPlaintext", "TSR1 1\n" + record(KEY, "") + "\n", {""}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SealedLines, EmptyLineSealsToFortyCharacters) {
  // Sealing adds 28 bytes. Base64 turns these into 10 groups of 4 characters, which makes 40.
  EXPECT_EQ(record(KEY, "").size(), 40u);
  // 28 + 5 = 33 bytes fill 11 groups, so 44 characters; the added 2 rounds the division up.
  EXPECT_EQ(record(KEY, "hello").size(), 4 * ((28 + 5 + 2) / 3));
}

TEST(SealedLines, AnyFlippedBitFailsToOpen) {
  const std::string good = record(KEY, "payload");
  ASSERT_TRUE(open_line(KEY, test::bytes_of(LINES_CONTEXT), good));
  auto decoded = std::vector<std::uint8_t>(good.begin(), good.end());
  // Samples every seventh character and stops before the last two, which keeps the padding at the
  // end out of it.
  for (std::size_t i = 0; i + 2 < good.size(); i += 7) {
    std::string changed = good;
    // The new character always differs from the old and is itself valid Base64, so it is the
    // authentication that must refuse the record.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_line(KEY, test::bytes_of(LINES_CONTEXT), changed)) << i;
  }
  EXPECT_FALSE(open_line(KEY, test::bytes_of("other"), good));
  EXPECT_FALSE(open_line(KEY, test::bytes_of(LINES_CONTEXT), " " + good));
}

// The result is an index into keys, decided by the first record alone. Blank lines before it are
// passed over, but if no key opens it the answer is nothing, even when a later record would open.
TEST(SealedLines, FindsTheKeyOfTheFirstRecord) {
  const std::array<crypto::Key32, 2> keys{KEY, OLD_KEY};
  const auto context = test::bytes_of(LINES_CONTEXT);
  EXPECT_EQ(find_line_file_key(keys, context, "TSR1 1\n\n" + record(OLD_KEY, "a") + "\n" + record(KEY, "b")), 1u);
  EXPECT_EQ(find_line_file_key(keys, context, "TSR1 1\n"), std::nullopt);
  EXPECT_EQ(find_line_file_key(keys, context, "TSR1 2\n" + record(KEY, "a")), std::nullopt);
  EXPECT_EQ(find_line_file_key(keys, context, "TSR1 1\n" + record(test::key_of(5), "a") + "\n" + record(KEY, "b")),
            std::nullopt);
}

// The version is not looked at here: "TSR1 2" is still classed as sealed lines, although reading
// it yields no records. Fewer than four bytes, or the wrong case, mean a plain file.
TEST(SealedLines, ClassifiesByTheFirstFourBytes) {
  const std::vector<std::pair<std::string, FileKind>> cases = {
      {"", FileKind::Plain},           {"TSR", FileKind::Plain},          {"TSR1", FileKind::SealedLines},
      {"TSR1 2\n", FileKind::SealedLines}, {"TSS1xxxx", FileKind::SealedStream}, {"RIFF", FileKind::Plain},
      {"tss1", FileKind::Plain}};
  for (const auto& [bytes, kind] : cases) EXPECT_EQ(classify_sealed_file(std::string_view(bytes)), kind) << bytes;
}

}  // namespace
}  // namespace tavik::sealfile

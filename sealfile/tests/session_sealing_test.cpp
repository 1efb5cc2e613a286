/*
 * Checks the pass that turns a session folder's plain files into sealed ones in place. The fixture
 * writes a set of awkward plain files, and the tests run the pass over the folder or a single file
 * and compare what a reader gets before and after. Raw stored bytes are compared as well where the
 * point is that a file was not touched. Readers go through the same calls for plain and sealed
 * files, so equal views mean the sealing lost nothing.
 */
#include "tavik/sealfile/session_sealing.h"

#include <gtest/gtest.h>

#include <map>

#include "session_support.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::sealfile {
namespace {

namespace fs = std::filesystem;
using test::SessionProfileTest;

// The header claims `declared` bytes of samples while `present` bytes really follow, so the two
// can disagree on purpose. wav_file(0, 5000, 7) gives a 44-byte header that claims no samples,
// then 5000 of them.
std::vector<std::uint8_t> wav_file(std::uint32_t declared, std::size_t present, std::uint32_t seed) {
  const auto header = wav_header(WavSpec{16000, 1, 16}, declared);
  std::vector<std::uint8_t> bytes(header.begin(), header.end());
  const auto samples = test::pattern(present, seed);
  bytes.insert(bytes.end(), samples.begin(), samples.end());
  return bytes;
}

std::vector<std::uint8_t> owned_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What a reader of the session gets for the file: the WAV view of audio,
// the plaintext of everything else.
std::vector<std::uint8_t> view_of(const fs::path& path) {
  // A finished WAV changes its stored shape when sealed, so audio is compared through the reader
  // that presents it as a WAV again. Taking the raw stream would give the samples without their
  // header.
  if (path.extension() == ".wav") {
    auto audio = open_session_audio_reader(path);
    EXPECT_TRUE(audio) << path << ": " << audio.error().to_string();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(audio->length()));
    // The buffer is sized from length(), so a short count here means the reader promised more than
    // it delivers.
    EXPECT_EQ(*audio->read_full(bytes), bytes.size());
    return bytes;
  }
  auto plain = read_session_file(path);
  EXPECT_TRUE(plain) << path << ": " << plain.error().to_string();
  return test::plain(*plain);
}

class SessionSealingTest : public SessionProfileTest {
 protected:
  void SetUp() override {
    SessionProfileTest::SetUp();
    m_folder = session("2025-11-02_plain");
    fs::create_directories(m_folder / "chunks" / "0001");
    fs::create_directories(m_folder / "chunks" / "0002");
    // Paths are relative to m_folder. Between them the entries cover an empty file, a blank line,
    // a CR before the line feed, and 40000 bytes that need three 16384-byte segments, the last
    // holding 7232.
    m_files = {
        {"manifest.json", owned_bytes("{\n  \"schema_version\": 3,\n  \"title\": \"Weekly\"\n}")},
        {"notes.json", {}},
        {"live_transcript.jsonl", owned_bytes("{\"a\":1}\n\n{\"b\":2}\r\n")},
        {"summary.md", test::pattern(40000, 5)},
        {"chunks/0001/mic.wav", wav_file(70000, 70000, 6)},     // a finished WAV
        {"chunks/0001/system.wav", wav_file(0, 5000, 7)},       // cut off before its sizes were written
        {"chunks/0002/mic_dn.wav", wav_file(100000, 3001, 8)},  // claims more than it holds
    };
    for (const auto& [name, bytes] : m_files) test::write_file(m_folder / name, bytes);
  }

  // Keyed by name, so two snapshots compare with one ==, and a mismatch shows which file changed.
  std::map<std::string, std::vector<std::uint8_t>> views() {
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& [name, bytes] : m_files) out[name] = view_of(m_folder / name);
    return out;
  }

  fs::path m_folder;
  // The plain bytes as first written, kept as the baseline for counts and raw comparisons.
  std::map<std::string, std::vector<std::uint8_t>> m_files;
};

TEST_F(SessionSealingTest, SealsEveryPlainFileAndLosesNoByte) {
  // Files a pass must leave alone: a writer's temporary file and a link.
  test::write_file(m_folder / "manifest.json.tmp.42.1", test::bytes_of("half"));
  test::write_file(m_profile.path() / "outside.json", test::bytes_of("not ours"));
  // The link's target lies outside the session folder; a pass that followed the link would rewrite
  // a file that is not part of the session.
  fs::create_symlink(m_profile.path() / "outside.json", m_folder / "linked.json");
  // Must be taken before the pass, while the files are still plain.
  const auto before = views();

  auto report = seal_session_folder(m_folder);
  ASSERT_TRUE(report) << report.error().to_string();
  // The temporary file and the link count neither as sealed nor, by the two checks below, as
  // failed or left alone.
  EXPECT_EQ(report->sealed, m_files.size());
  EXPECT_TRUE(report->failed.empty()) << report->failed.front().second.to_string();
  EXPECT_TRUE(report->left_alone.empty());

  // Equal views alone would also hold if nothing had been sealed; the first four bytes show the
  // stored form did change. Line files become record files (TSR1), which can grow by a line, and
  // the others become streams (TSS1).
  for (const auto& [name, bytes] : m_files) {
    EXPECT_EQ(test::first_four(m_folder / name), name.ends_with(".jsonl") ? "TSR1" : "TSS1") << name;
  }
  EXPECT_EQ(views(), before);
  EXPECT_EQ(text_of(test::read_file(m_folder / "manifest.json.tmp.42.1")), "half");
  EXPECT_TRUE(fs::is_symlink(m_folder / "linked.json"));
  EXPECT_EQ(text_of(test::read_file(m_profile.path() / "outside.json")), "not ours");

  // The finished WAV became a sealed WAV stream of its samples; the others
  // keep their stored bytes exactly, lying header included.
  auto mic = open_session_file_reader(m_folder / "chunks/0001/mic.wav");
  ASSERT_TRUE(mic);
  ASSERT_TRUE(mic->wav_spec().has_value());
  // The length is 70000 and not 70044: the 44 header bytes are gone from the stream and their
  // content is kept as the WAV spec.
  EXPECT_EQ(mic->length(), 70000u);
  auto system = open_session_file_reader(m_folder / "chunks/0001/system.wav");
  ASSERT_TRUE(system);
  EXPECT_FALSE(system->wav_spec().has_value());
  EXPECT_EQ(system->length(), 44u + 5000u);

  // The line file can still be appended to.
  auto appender = open_line_appender(m_folder / "live_transcript.jsonl");
  // Appending must work on a file made by the pass just as on one that was sealed from its first
  // line.
  ASSERT_TRUE(appender) << appender.error().to_string();
  ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"c\":3}")));
  EXPECT_EQ(text_of(*read_session_file(m_folder / "live_transcript.jsonl")), "{\"a\":1}\n\n{\"b\":2}\r\n{\"c\":3}\n");

  // A second pass finds nothing to do.
  auto again = seal_session_folder(m_folder);
  // This also covers the line file that was sealed by the pass and then appended to.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->sealed, 0u);
  EXPECT_EQ(again->rekeyed, 0u);
  EXPECT_TRUE(again->failed.empty());
}

TEST_F(SessionSealingTest, ALastLineWithoutItsLineFeedGetsOne) {
  // Lines are stored as records and read back with a line feed after each, so a missing last one
  // cannot be kept. Here 15 plain bytes read back as 16.
  test::write_file(m_folder / "telemetry.jsonl", test::bytes_of("{\"t\":1}\n{\"t\":2}"));
  ASSERT_TRUE(*seal_plain_session_file(m_folder / "telemetry.jsonl"));
  EXPECT_EQ(test::first_four(m_folder / "telemetry.jsonl"), "TSR1");
  EXPECT_EQ(text_of(*read_session_file(m_folder / "telemetry.jsonl")), "{\"t\":1}\n{\"t\":2}\n");
}

TEST_F(SessionSealingTest, AFileOpenForAppendingWaitsForALaterPass) {
  const fs::path growing = m_folder / "chunks/0001/mic.wav";
  {
    // While the guard lives the path counts as being written, and replacing the file would cut the
    // writer off from it. The inner scope ends the registration before the file is sealed on its
    // own below.
    const OpenWriterGuard writer = register_open_writer(growing);
    auto report = seal_session_folder(m_folder);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sealed, m_files.size() - 1);
    EXPECT_EQ(report->left_alone, std::vector<fs::path>{growing});
    // Compares raw bytes, because a view would look the same even if the file had been sealed.
    EXPECT_EQ(test::read_file(growing), m_files["chunks/0001/mic.wav"]);
  }
  EXPECT_TRUE(*seal_plain_session_file(growing));
  EXPECT_EQ(view_of(growing), m_files["chunks/0001/mic.wav"]);
}

TEST_F(SessionSealingTest, WithoutAContentKeyNothingChanges) {
  // SetUp needs the profile's key for nothing it writes, so the key can be dropped after the files
  // exist.
  reset_key_store_for_tests();
  auto report = seal_session_folder(m_folder);
  // A missing key is reported per file: the pass as a whole succeeds and lists all seven files
  // under failed.
  ASSERT_TRUE(report);
  EXPECT_EQ(report->sealed, 0u);
  EXPECT_EQ(report->failed.size(), m_files.size());
  EXPECT_EQ(report->failed.front().second.to_string(), "this profile has no content key");
  for (const auto& [name, bytes] : m_files) EXPECT_EQ(test::read_file(m_folder / name), bytes) << name;
  // A failed pass must not leave a key file behind in the folder either.
  EXPECT_FALSE(fs::exists(m_folder / "key.json"));
}

}  // namespace
}  // namespace tavik::sealfile

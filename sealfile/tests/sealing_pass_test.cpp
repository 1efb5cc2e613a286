/*
 * Tests moving sealed files to another key: rekeying in place, when a file is under an older key
 * of its session, and resealing into another session's folder. The fixture gives session s1 a
 * current key in key.json and an older one derived from the private key. Files are stored under a
 * chosen key, converted, then read back through the normal session readers. Files that need no
 * change, or cannot be converted completely, must stay byte for byte as they were.
 */
#include <gtest/gtest.h>

#include "session_support.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/stream_memory.h"

namespace tavik::sealfile {
namespace {

// Finished and Unfinished are streams with and without a proper end, Wav is a finished stream that
// also records an audio format, and Lines is a file of single records.
enum class Stored { Finished, Unfinished, Wav, Lines };

class SealingPassTest : public test::SessionProfileTest {
 protected:
  void SetUp() override {
    SessionProfileTest::SetUp();
    m_folder = session("s1");
    // key.json holds a random key, so the derived key is an older one.
    test::write_file(m_folder / "key.json", test::bytes_of(wrap_session_key(m_content.public_key, test::key_of(70))));
    // The derived key depends on the private key and the session name, so it can be computed again
    // without key.json. Files under it can still be read but count as due for rekeying.
    m_older = derive_session_key(m_content.private_key, "s1");
  }

  // Writes the file sealed under `key` and returns its plaintext as read.
  std::vector<std::uint8_t> store(const std::filesystem::path& path, Stored kind, const crypto::Key32& key) {
    // The name is authenticated with the content, so a file has to be sealed under the name it
    // will be opened by.
    const std::string name = path.filename().string();
    // Two full chunks of 16384 bytes and 300 more, so that the stream ends in a partial chunk.
    const auto content = test::pattern(2 * 16384 + 300, 21);
    if (kind == Stored::Lines) {
      std::string text = "TSR1 1\n";
      for (int i = 0; i < 3; ++i) text += seal_line(key, test::bytes_of(name), test::bytes_of("line" + std::to_string(i))) + "\n";
      test::write_file(path, test::bytes_of(text));
      // Reading a line file yields each record followed by a line feed, without the header.
      const std::string_view lines = "line0\nline1\nline2\n";
      return std::vector<std::uint8_t>(lines.begin(), lines.end());
    }
    std::optional<WavSpec> format;
    if (kind == Stored::Wav) format = WavSpec{16000, 2, 16};
    auto writer = StreamWriter::new_sealed(test::create_file(path), key, test::bytes_of(name), format);
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->write(content));
    if (kind == Stored::Unfinished) {
      std::move(*writer).close_unfinished();
      // Without a finish the 300 bytes of the partial chunk are not readable; the two full chunks,
      // 32768 bytes, are.
      return std::vector<std::uint8_t>(content.begin(), content.begin() + 2 * 16384);
    }
    EXPECT_TRUE(std::move(*writer).finish());
    return content;
  }

  std::vector<std::uint8_t> read_through_reader(const std::filesystem::path& path, Stored kind) {
    if (kind == Stored::Lines) return test::plain(*read_session_file(path));
    auto reader = open_session_file_reader(path);
    EXPECT_TRUE(reader) << reader.error().to_string();
    std::vector<std::uint8_t> out(reader->length());
    // The buffer has the length the reader reported, so a stream that ends earlier than it claims
    // shows up here.
    EXPECT_EQ(*reader->read_full(out), out.size());
    return out;
  }

  std::filesystem::path m_folder;
  crypto::Key32 m_older;
};

class Rekey : public SealingPassTest, public ::testing::WithParamInterface<Stored> {};

TEST_P(Rekey, SealsAnOlderKeysFileUnderTheCurrentKeyKeepingItsContent) {
  const Stored kind = GetParam();
  // The extension says nothing about the kind, so all four kinds must be told apart by their
  // content.
  const auto path = m_folder / "file.bin";
  const auto plaintext = store(path, kind, m_older);
  ASSERT_TRUE(file_needs_rekey(path));
  auto result = rekey_session_file(path);
  ASSERT_TRUE(result) << result.error().to_string();
  // True means that the file was replaced; false, in the tests below, means that it was left alone
  // without an error.
  EXPECT_TRUE(*result);
  EXPECT_FALSE(file_needs_rekey(path));
  EXPECT_FALSE(std::filesystem::exists(m_folder / "file.bin.rekey.tmp"));
  // Only the current key is needed from now on.
  replace_content_keys({});
  add_content_key(m_content.private_key);
  auto session_key = session_key_for_folder(m_folder);
  ASSERT_TRUE(session_key);
  EXPECT_EQ(read_through_reader(path, kind), plaintext);
  // A line file is not a stream, so the checks on the stream's end and format do not apply to it.
  if (kind == Stored::Lines) return;
  syncsafe::File file = test::open_read(path);
  // Opening with the session key alone shows which key the file is now under; the session reader
  // could also have used the older one.
  auto opened = open_stream(file, *session_key, test::bytes_of("file.bin"));
  ASSERT_TRUE(opened);
  // An unfinished recording must still count as unfinished afterwards: rekeying may not give it an
  // end it never had.
  EXPECT_EQ(opened->final_plaintext.has_value(), kind != Stored::Unfinished);
  if (kind == Stored::Wav) {
    EXPECT_EQ(opened->wav_spec, (WavSpec{16000, 2, 16}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Rekey, ::testing::Values(Stored::Finished, Stored::Unfinished, Stored::Wav, Stored::Lines));

TEST(DigestMatches, OnlyAComputedEqualDigestMatches) {
  const crypto::Sha256Digest earlier = crypto::sha256(std::vector<std::uint8_t>{1, 2, 3});
  crypto::Sha256Digest changed = earlier;
  // Changes one bit of the last byte, so a comparison that stopped early would miss it.
  changed[31] ^= 1;
  EXPECT_TRUE(digest_matches(earlier, earlier));
  EXPECT_FALSE(digest_matches(changed, earlier));
  // A read failure while hashing the file again counts as a change.
  const base::IoResult<crypto::Sha256Digest> failed =
      std::unexpected(base::IoError::custom(std::errc::io_error, "read failed"));
  EXPECT_FALSE(digest_matches(failed, earlier));
}

TEST_F(SealingPassTest, LeavesAloneWhatItNeedNotOrCannotRekey) {
  ASSERT_TRUE(write_session_file(m_folder / "current.json", std::string_view("current")));
  test::write_file(m_folder / "plain.json", test::bytes_of("plain"));
  // A line file whose second record opens under no key of the folder.
  std::string text = "TSR1 1\n" + seal_line(m_older, test::bytes_of("mixed.jsonl"), test::bytes_of("a")) + "\n" +
                     seal_line(test::key_of(99), test::bytes_of("mixed.jsonl"), test::bytes_of("b")) + "\n";
  // The first record alone would call for rekeying. The second cannot be opened, so a rewrite
  // would lose it, and the whole file is left as it is.
  test::write_file(m_folder / "mixed.jsonl", test::bytes_of(text));
  for (const char* name : {"current.json", "plain.json", "key.json", "mixed.jsonl"}) {
    const auto before = test::read_file(m_folder / name);
    auto result = rekey_session_file(m_folder / name);
    ASSERT_TRUE(result) << name;
    EXPECT_FALSE(*result) << name;
    // Comparing the bytes also catches a rewrite with the same content, since sealing again would
    // give other bytes.
    EXPECT_EQ(test::read_file(m_folder / name), before) << name;
  }
}

TEST_F(SealingPassTest, ResealMovesAFileIntoAnotherSessionUnderItsNewName) {
  const auto source = m_folder / "chunks" / "0003" / "mic.wav";
  std::filesystem::create_directories(source.parent_path());
  const auto content = test::pattern(40000, 22);
  {
    // The writer lives in its own block and is finished there, so the source is complete before it
    // is resealed.
    auto writer = create_session_audio_file(source, source, WavSpec{16000, 1, 16});
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write(content));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  const auto target_folder = session("s2");
  const auto destination = target_folder / "chunks" / "0001" / "mic.wav";
  std::filesystem::create_directories(destination.parent_path());
  ASSERT_TRUE(reseal_session_file(source, destination));
  // Sealing for s2 needs a key of that session, so its key.json must exist once the reseal is
  // done.
  EXPECT_TRUE(std::filesystem::exists(target_folder / "key.json"));
  EXPECT_EQ(read_through_reader(destination, Stored::Wav), content);
  // Resealing copies: the source stays in place and still opens in its own session.
  EXPECT_EQ(read_through_reader(source, Stored::Wav), content);
  // Bound to its new name: a copy under the old name does not open.
  std::filesystem::copy_file(destination, target_folder / "chunks" / "0001" / "sys.wav");
  EXPECT_FALSE(open_session_file_reader(target_folder / "chunks" / "0001" / "sys.wav"));
}

// A plain source, a destination outside the sessions and a missing session folder each have their
// own message. The first two name both paths, the last only the folder.
TEST_F(SealingPassTest, ResealRefusals) {
  test::write_file(m_folder / "plain.json", test::bytes_of("plain"));
  ASSERT_TRUE(write_session_file(m_folder / "sealed.json", std::string_view("x")));
  const auto outside = m_profile.path() / "out.json";
  struct Case {
    std::filesystem::path from, to;
    std::string text;
  };
  const std::vector<Case> cases = {
      {m_folder / "plain.json", session("s2") / "a.json",
       "not sealed: " + (m_folder / "plain.json").string() + " -> " + (session("s2") / "a.json").string()},
      {m_folder / "sealed.json", outside,
       "not a session file: " + (m_folder / "sealed.json").string() + " -> " + outside.string()},
      {m_folder / "sealed.json", m_sessions / "absent" / "a.json", "no session folder: " + (m_sessions / "absent").string()},
  };
  for (const auto& c : cases) {
    auto result = reseal_session_file(c.from, c.to);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().to_string(), c.text);
  }
  // The missing folder must not have been created on the way to the refusal.
  EXPECT_FALSE(std::filesystem::exists(m_sessions / "absent"));
}

}  // namespace
}  // namespace tavik::sealfile

// Reading JSON-lines files, appending to line files (and the conversion of
// what a sealed session still holds in the clear), the audio writer made
// under the folder lock, and seeking a positioned reader.

#include "tavik/session_store/session_files.h"

#include <gtest/gtest.h>

#include "store_support.h"
#include "tavik/sealfile/path_lock.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

using testing::read_stored;
using testing::SealedOrPlain;
using testing::stored_sealed;
using testing::write_stored;

// Each test on this fixture runs twice, once with GetParam() true, where what lands on disk must
// be sealed, and once with false, where it must stay plain. The expectations on the lines read
// back are the same in both passes. Only the checks on the stored bytes depend on the parameter,
// so a change that breaks one form shows up as a failure of that pass alone.
class LineFiles : public SealedOrPlain {
 protected:
  LineFiles() { fs::create_directories(m_folder); }
  fs::path m_path = m_folder / "live_transcript.jsonl";
};

TEST_P(LineFiles, AppendCloseReopenReadsEveryRecordInOrder) {
  {
    auto writer = open_line_file_for_append(m_path);
    ASSERT_TRUE(writer) << writer.error().to_string();
    ASSERT_TRUE(sealfile::append_sealed_line(*writer, std::string_view(R"({"n":1})")));
    ASSERT_TRUE(sealfile::append_sealed_line(*writer, std::string_view(R"({"n":2})")));
  }
  // The inner block has ended the first writer by now, so this opens a file that already holds two
  // records and must add to it rather than start it again.
  auto again = open_line_file_for_append(m_path);
  ASSERT_TRUE(again);
  ASSERT_TRUE(sealfile::append_sealed_line(*again, std::string_view(R"({"n":3})")));
  // The second writer is still alive here, so an appended line has to be readable before its
  // writer is closed.
  EXPECT_EQ(read_session_file_lines(m_path).value(),
            (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
  EXPECT_EQ(stored_sealed(m_path), GetParam());
  if (GetParam()) {
    EXPECT_TRUE(read_stored(m_path).starts_with("TSR1 1\n"));
  }
}

TEST_P(LineFiles, WholeFileReplacementKeepsTheLines) {
  ASSERT_TRUE(write_line_file(m_path, {"a", "b c"}));
  EXPECT_EQ(read_session_file_lines(m_path).value(), (std::vector<std::string>{"a", "b c"}));
  EXPECT_EQ(stored_sealed(m_path), GetParam());
  // An empty list still replaces the file: the two old lines must go. In a sealed session the
  // header line remains, which is what marks the file as a line file for later appends.
  ASSERT_TRUE(write_line_file(m_path, {}));
  EXPECT_TRUE(read_session_file_lines(m_path).value().empty());
  if (GetParam()) {
    EXPECT_EQ(read_stored(m_path), "TSR1 1\n");
  }
}

TEST_P(LineFiles, PlainLinesDropLineEndsAndBlankLines) {
  // Written plain by another program; outside a sealed session it is read
  // as it is, inside one it is first sealed on the next append.
  write_stored(m_path, "x\r\n\r\n  \n\t\ny");
  // The text splits at each line feed into "x\r", "\r", two spaces, a tab and "y". The first loses
  // its carriage return, the next three hold only white space and are dropped, and "y" counts
  // although no line end follows it.
  EXPECT_EQ(read_session_file_lines(m_path).value(), (std::vector<std::string>{"x", "y"}));
}

INSTANTIATE_TEST_SUITE_P(Store, LineFiles, ::testing::Bool(), testing::name_of);

class SealedLineFiles : public ::testing::Test {
 protected:
  SealedLineFiles() { fs::create_directories(m_folder); }
  // Must stay above m_folder: members are initialized in the order they are declared, and
  // m_folder's initializer calls session() on this one.
  testing::StoreProfile m_profile{true};
  fs::path m_folder = m_profile.session();
};

// A sealed session keeps nothing in the clear: a plain line file left in it
// (written before the session was sealed) is sealed whole on its next
// append, rather than growing further as plaintext at rest.
TEST_F(SealedLineFiles, APlainTelemetryFileIsSealedOnItsNextAppend) {
  const fs::path path = m_folder / "telemetry.jsonl";
  write_stored(path, "{\"a\":1}\n{\"a\":2}");  // its last record torn off its line end
  auto writer = open_line_file_for_append(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  // The conversion has to take the torn last record as a line of its own. Joining the new line
  // straight onto it would give one broken record instead of the second and third ones expected
  // below.
  ASSERT_TRUE(sealfile::append_sealed_line(*writer, std::string_view("{\"a\":3}")));
  const std::string stored = read_stored(path);
  EXPECT_TRUE(stored.starts_with("TSR1 1\n"));
  EXPECT_EQ(stored.find("\"a\""), std::string::npos) << "no record is left in the clear";
  EXPECT_EQ(read_session_file_lines(path).value(), (std::vector<std::string>{"{\"a\":1}", "{\"a\":2}", "{\"a\":3}"}));
  EXPECT_TRUE(fs::exists(m_folder / "key.json"));
}

TEST_F(SealedLineFiles, ALineFileSealedWholeBecomesALineFile) {
  const fs::path path = m_folder / "live_transcript.jsonl";
  // This stores the text as one sealed whole, marked "TSS1", which has no separate records to
  // append to. Opening it for append must therefore unseal it, split it and seal each line as a
  // record under the other header. The line feed after "two" ends that line and adds no empty one
  // before "three".
  ASSERT_TRUE(sealfile::write_session_file(path, std::string_view("one\ntwo\n")));
  ASSERT_TRUE(read_stored(path).starts_with("TSS1"));
  auto writer = open_line_file_for_append(path);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(sealfile::append_sealed_line(*writer, std::string_view("three")));
  EXPECT_TRUE(read_stored(path).starts_with("TSR1 1\n"));
  EXPECT_EQ(read_session_file_lines(path).value(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(SealedLineFiles, AHeaderCutShortStartsAfresh) {
  const fs::path path = m_folder / "telemetry.jsonl";
  // Each of these is the beginning of the header "TSR1 1\n", as left when writing it stopped part
  // way. No record can come before a complete header, so starting again loses nothing. Taking the
  // remnant for a plain line instead would put a "T" before "r" in the result.
  for (std::string_view torn : {"T", "TSR1", "TSR1 "}) {
    write_stored(path, torn);
    auto writer = open_line_file_for_append(path);
    ASSERT_TRUE(writer) << torn << ": " << writer.error().to_string();
    ASSERT_TRUE(sealfile::append_sealed_line(*writer, std::string_view("r")));
    EXPECT_EQ(read_session_file_lines(path).value(), std::vector<std::string>{"r"}) << torn;
  }
}

TEST_F(SealedLineFiles, ARecordFileIsNeverOpenedForAppending) {
  const fs::path plain = m_folder / "notes.json";
  write_stored(plain, "{\n  \"a\": 1\n}");
  auto refused = open_line_file_for_append(plain);
  // The refusal has to come before any conversion: a JSON document spread over several lines would
  // otherwise be cut into records and no longer be readable as one document.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not a line file: " + plain.string());
  EXPECT_EQ(read_stored(plain), "{\n  \"a\": 1\n}");

  const fs::path sealed = m_folder / "manifest.json";
  ASSERT_TRUE(sealfile::write_session_file(sealed, std::string_view("{}")));
  const std::string before = read_stored(sealed);
  EXPECT_FALSE(open_line_file_for_append(sealed));
  // Stored bytes are compared, not the decoded content, so a refusal that came only after the file
  // had been rewritten would be noticed.
  EXPECT_EQ(read_stored(sealed), before);
}

TEST_F(SealedLineFiles, WithTheContentKeyLockedAPlainFileIsNotAppendedInTheClear) {
  const fs::path path = m_folder / "telemetry.jsonl";
  ASSERT_TRUE(sealfile::write_session_file(m_folder / "meta.json", std::string_view("{}")));  // key.json made
  // The order matters: the line above needs a usable key to seal with, and only then are the keys
  // dropped. The session thus has a key that is locked, which is a different case from a session
  // with no key yet.
  sealfile::clear_content_keys();
  write_stored(path, "{\"a\":1}\n");
  auto writer = open_line_file_for_append(path);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().to_string(), "the content key is locked");
  EXPECT_EQ(read_stored(path), "{\"a\":1}\n");
}

TEST_F(SealedLineFiles, RecordsThatDoNotOpenAreLeftOut) {
  const fs::path path = m_folder / "telemetry.jsonl";
  ASSERT_TRUE(write_line_file(path, {"first", "second"}));
  std::string stored = read_stored(path);
  // The search starts just past the header, so it finds the line feed that ends the first record;
  // one further is where the second record begins.
  const std::size_t second = stored.find('\n', std::string("TSR1 1\n").size()) + 1;
  // Picking between two letters guarantees a change whatever stood there, and both belong to the
  // base64 alphabet, so the record still looks like base64 and fails only when it is opened.
  stored[second + 3] = stored[second + 3] == 'A' ? 'B' : 'A';  // one flipped base64 letter
  write_stored(path, stored);
  // The damaged record is left out without failing the whole read, and the intact one before it is
  // kept.
  EXPECT_EQ(read_session_file_lines(path).value(), std::vector<std::string>{"first"});
}

class AudioFiles : public SealedOrPlain {
 protected:
  AudioFiles() { fs::create_directories(m_folder / "chunks" / "0001"); }
};

TEST_P(AudioFiles, ACreatedFileIsRegisteredUntilItsWriterFinishes) {
  const fs::path path = m_folder / "chunks" / "0001" / "mic_live_aec.wav";
  auto writer = create_session_audio_file_locked(path, sealfile::WavSpec{16000, 1, 16});
  ASSERT_TRUE(writer) << writer.error().to_string();
  EXPECT_TRUE(sealfile::is_open_for_append(path));
  // At 16000 samples a second, one channel and 2 bytes a sample, these 32000 bytes are one second
  // of audio.
  ASSERT_TRUE(writer->write(std::vector<std::uint8_t>(32000, 7)));
  // finish() is called on an rvalue, so the writer is used up here; the path stays registered as
  // open until then.
  auto file = std::move(*writer).finish();
  ASSERT_TRUE(file);
  EXPECT_FALSE(sealfile::is_open_for_append(path));
  EXPECT_EQ(stored_sealed(path), GetParam());
  auto reader = sealfile::open_session_file_reader(path);
  ASSERT_TRUE(reader);
  // The length counts the audio bytes alone: a WAV header, where there is one, is not part of it.
  EXPECT_EQ(reader->length(), 32000u);
  EXPECT_EQ(reader->wav_spec(), (sealfile::WavSpec{16000, 1, 16}));
}

TEST_P(AudioFiles, SeeksMoveThePositionButNeverBeforeTheStart) {
  const fs::path path = m_folder / "meeting.opus";
  auto writer = create_session_audio_file_locked(path, std::nullopt);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write(std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_TRUE(std::move(*writer).finish());
  auto reader = sealfile::open_session_file_reader(path);
  ASSERT_TRUE(reader);
  // Two back from the end of 5 bytes is offset 3, where the byte 4 stands; reading it moves the
  // position to 4.
  EXPECT_EQ(seek_session_reader(*reader, -2, SeekFrom::End).value(), 3u);
  std::uint8_t byte = 0;
  ASSERT_EQ(reader->read(std::span(&byte, 1)).value(), 1u);
  EXPECT_EQ(byte, 4);
  // From position 4 this would lead to -1. The seek is refused and the position stays at 4, so a
  // caller can go on reading after the error.
  auto before = seek_session_reader(*reader, -5, SeekFrom::Current);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().to_string(), "seek before the start");
  EXPECT_EQ(reader->position(), 4u);
  // Going past the end is allowed, unlike going before the start: offset 100 in a 5-byte file is
  // accepted, and the next read reports 0 bytes rather than an error.
  EXPECT_EQ(seek_session_reader(*reader, 100, SeekFrom::Start).value(), 100u);
  EXPECT_EQ(reader->read(std::span(&byte, 1)).value(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Store, AudioFiles, ::testing::Bool(), testing::name_of);

}  // namespace
}  // namespace tavik::session_store

// Every kind of session file through write, close and reopen, sealed
// inside a session folder and plain elsewhere; and damaged input.
#include <gtest/gtest.h>

#include "session_support.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"

namespace tavik::sealfile {
namespace {

namespace fs = std::filesystem;
using test::SessionProfileTest;

// Whole files are replaced by each write, line files grow by records, and audio is written as a
// stream that can be resumed.
enum class Kind { Whole, Lines, Audio };

struct KindCase {
  const char* name;
  Kind kind;
  bool sealed;
};

// Runs each kind twice through the same steps, the sealed flag choosing only the folder. The code
// under test must find out from the path which form to use.
class FileKindRoundTrip : public SessionProfileTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  fs::path place(const std::string& relative) {
    // Outside every session: a folder called "sessions" that start-up never
    // registered.
    const fs::path folder = GetParam().sealed ? session("s1") : m_profile.path() / "export" / "sessions" / "s1";
    // Creates the folders above the file too, which the audio path chunks/0001 needs.
    fs::create_directories((folder / relative).parent_path());
    return folder / relative;
  }
};

// Each branch writes, closes and continues one file, and leaves in expected the bytes a reader
// should give back. The checks after the switch are shared by all the kinds.
TEST_P(FileKindRoundTrip, WrittenClosedReopenedAndContinuedReadsBackWhole) {
  const KindCase& c = GetParam();
  std::vector<std::uint8_t> expected;
  fs::path path;
  switch (c.kind) {
    case Kind::Whole: {
      path = place("transcript.json");
      ASSERT_TRUE(write_session_file(path, test::pattern(30000, 1)));
      // Reopened: read, changed, written back.
      auto first = read_session_file(path);
      ASSERT_TRUE(first) << first.error().to_string();
      expected = test::plain(*first);
      const auto more = test::pattern(5000, 2);
      // Growing from 30000 to 35000 bytes takes the content from two segments to three.
      expected.insert(expected.end(), more.begin(), more.end());
      ASSERT_TRUE(write_session_file(path, expected));
      break;
    }
    case Kind::Lines: {
      path = place("live_transcript.jsonl");
      {
        // This appender is closed at the end of the block, so the third line comes from a new one
        // that has to find its place behind the first two.
        auto appender = open_line_appender(path);
        ASSERT_TRUE(appender) << appender.error().to_string();
        ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"n\":1}")));
        ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"n\":2}")));
      }
      auto appender = open_line_appender(path);
      ASSERT_TRUE(appender) << appender.error().to_string();
      // The same call serves the plain file, where the line is stored as it is.
      ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"n\":3}")));
      const std::string text = "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n";
      expected.assign(text.begin(), text.end());
      break;
    }
    case Kind::Audio: {
      path = place("chunks/0001/mic.wav");
      // 20000 bytes end 3616 bytes into the second segment, so resuming has to continue a segment
      // that is only partly filled. With 30002 more the total is 50002, a whole number of 2-byte
      // blocks, so the reader has nothing to round off.
      const auto first = test::pattern(20000, 3);
      const auto second = test::pattern(30002, 4);
      {
        auto writer = create_session_audio_file(path, path, WavSpec{16000, 1, 16});
        ASSERT_TRUE(writer) << writer.error().to_string();
        ASSERT_TRUE(writer->write(first));
        auto file = std::move(*writer).finish();
        ASSERT_TRUE(file);
        // finish() hands the file back; closing it explicitly makes a failed close visible before
        // the file is opened again.
        ASSERT_TRUE(file->close());
      }
      // Reopened for appending where the recording left off.
      syncsafe::File file = test::open_read_write(path);
      // Optional, because the two branches build the writer in different ways and the steps after
      // them use it alike.
      std::optional<StreamWriter> writer;
      if (c.sealed) {
        auto key = session_key_for_write(path);
        // Two checks in one: the lookup worked, and it found that this path has a key.
        ASSERT_TRUE(key && *key);
        // Reads the stream's state through file, so it must come before file is moved into the
        // writer.
        auto opened = open_stream(file, (*key)->key, crypto::as_bytes((*key)->context));
        ASSERT_TRUE(opened);
        auto resumed = StreamWriter::resume_sealed(std::move(*opened), std::move(file));
        ASSERT_TRUE(resumed);
        writer.emplace(std::move(*resumed));
      } else {
        // A plain file keeps no stream state; where to go on is worked out from its WAV header,
        // here data at 44 with a length of 20000.
        auto located = locate_wav_data(file);
        ASSERT_TRUE(located && *located);
        auto resumed = StreamWriter::resume_plain(
            std::move(file),
            StreamWriter::WavData{.data_start = (*located)->data_offset, .data_len = (*located)->data_length});
        ASSERT_TRUE(resumed);
        writer.emplace(std::move(*resumed));
      }
      ASSERT_TRUE(writer->write(second));
      ASSERT_TRUE(std::move(*writer).finish());
      // The header must count both parts. In the plain file the stored length has to be brought up
      // to date, while for the sealed file the reader makes the header up, and both must give the
      // same 44 bytes.
      const auto header = wav_header(WavSpec{16000, 1, 16}, static_cast<std::uint32_t>(first.size() + second.size()));
      expected.assign(header.begin(), header.end());
      expected.insert(expected.end(), first.begin(), first.end());
      expected.insert(expected.end(), second.begin(), second.end());
      break;
    }
  }

  const std::string magic = test::first_four(path);
  if (c.sealed) {
    // Line files have a magic of their own; whole files and audio share the stream format.
    EXPECT_EQ(magic, c.kind == Kind::Lines ? "TSR1" : "TSS1");
  } else {
    EXPECT_NE(magic, "TSS1");
    EXPECT_NE(magic, "TSR1");
  }
  // The audio reader is used here because expected starts with the WAV header.
  if (c.kind == Kind::Audio) {
    auto audio = open_session_audio_reader(path);
    ASSERT_TRUE(audio) << audio.error().to_string();
    std::vector<std::uint8_t> back(static_cast<std::size_t>(audio->length()));
    ASSERT_EQ(*audio->read_full(back), back.size());
    EXPECT_EQ(back, expected);
  } else {
    auto back = read_session_file(path);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(test::plain(*back), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FileKindRoundTrip,
    ::testing::Values(KindCase{"SealedWhole", Kind::Whole, true}, KindCase{"PlainWhole", Kind::Whole, false},
                      KindCase{"SealedLines", Kind::Lines, true}, KindCase{"PlainLines", Kind::Lines, false},
                      KindCase{"SealedAudio", Kind::Audio, true}, KindCase{"PlainAudio", Kind::Audio, false}),
    [](const auto& info) { return std::string(info.param.name); });

class DamagedSessionFiles : public SessionProfileTest {};

// The intact file has a 24-byte header, three segments of 16384 + 28 = 16412 bytes and a last one
// of 500 + 28 = 528, which makes 49788 bytes. The offsets used for the damage are counted from
// this layout.
TEST_F(DamagedSessionFiles, TruncatedOrTamperedSealedFilesAreErrorsNeverWrongBytes) {
  const auto folder = session("s1");
  const fs::path path = folder / "summary.json";
  const auto content = test::pattern(3 * 16384 + 500, 9);
  ASSERT_TRUE(write_session_file(path, content));
  const auto stored = test::read_file(path);

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // The whole-file read has to fail in every case, even where the positioned reader still serves
    // the leading segments.
    const char* whole_error;
    // Bytes the positioned reader still serves; REFUSED: it does not open;
    // UNREADABLE: it opens by its final segment but its first read fails.
    std::uint64_t reader_length;
  };
  auto cut = [&](std::size_t size) {
    return std::vector<std::uint8_t>(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(size));
  };
  // Works on a copy and changes a single bit, so the size stays right and only authentication can
  // notice.
  auto flipped = [&](std::size_t at) {
    auto bytes = stored;
    bytes[at] ^= 0x01;
    return bytes;
  };
  // Two values no file here could have as its length, so they can share the field with real
  // lengths.
  constexpr std::uint64_t REFUSED = ~0ULL;
  constexpr std::uint64_t UNREADABLE = ~1ULL;
  // The cut at 24 + 16412 + 100 leaves one whole segment, so 16384 bytes can be served. One byte
  // off the end costs the whole last segment and leaves 3 * 16384. Byte 524 lies in the first
  // segment, so the final one still opens the file and the failure comes with the first read.
  const std::vector<Case> cases = {
      {"shorter than a header", cut(10), "not a sealed file: shorter than a stream header", REFUSED},
      {"header only", cut(24), "sealed data did not authenticate", 0},
      {"cut inside the second segment", cut(24 + 16412 + 100), "sealed data did not authenticate", 16384},
      {"final segment cut short", cut(stored.size() - 1), "sealed data did not authenticate", 3 * 16384},
      {"flipped header byte", flipped(10), "sealed data did not authenticate", REFUSED},
      {"flipped byte in the first segment", flipped(24 + 500), "sealed data did not authenticate", UNREADABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged bytes go back under the same name, since a sealed file does not open under
    // another one and would fail for the wrong reason.
    test::write_file(path, c.bytes);
    auto whole = read_session_file(path);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().to_string(), c.whole_error);
    // The short file has a different text but the same code as the others.
    EXPECT_TRUE(whole.error().is(std::errc::illegal_byte_sequence));
    auto reader = open_session_file_reader(path);
    if (c.reader_length == REFUSED) {
      EXPECT_FALSE(reader);
      // There is no reader to look at after a refusal.
      continue;
    }
    if (c.reader_length == UNREADABLE) {
      ASSERT_TRUE(reader);
      std::vector<std::uint8_t> first(100);
      auto read = reader->read(first);
      ASSERT_FALSE(read);
      // The text speaks of a segment, unlike that of the whole-file read.
      EXPECT_EQ(read.error().to_string(), "sealed segment did not authenticate");
      continue;
    }
    ASSERT_TRUE(reader) << reader.error().to_string();
    ASSERT_EQ(reader->length(), c.reader_length);
    std::vector<std::uint8_t> back(static_cast<std::size_t>(c.reader_length));
    // For the header alone this is a read of 0 bytes into an empty buffer, which must succeed.
    ASSERT_EQ(*reader->read_full(back), back.size());
    EXPECT_TRUE(std::equal(back.begin(), back.end(), content.begin()));
  }

  // A damaged middle segment: the reader refuses that segment and serves
  // the others.
  test::write_file(path, flipped(24 + 16412 + 40));
  auto reader = open_session_file_reader(path);
  // The final segment is intact, so opening succeeds and the damage stays hidden until its segment
  // is read.
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> piece(100);
  // Position 16394 lies in the second segment, the one with the changed byte.
  reader->set_position(16384 + 10);
  auto bad = reader->read(piece);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "sealed segment did not authenticate");
  // 32768 is the first byte of the third segment. The same reader must go on working after the
  // failed read.
  reader->set_position(2 * 16384);
  ASSERT_EQ(*reader->read(piece), piece.size());
  EXPECT_TRUE(std::equal(piece.begin(), piece.end(), content.begin() + 2 * 16384));
}

TEST_F(DamagedSessionFiles, AKeyJsonReplacedByAnotherFoldersLeavesTheFilesReadableAndUntouched) {
  const auto a = session("a");
  const auto b = session("b");
  ASSERT_TRUE(write_session_file(a / "notes.json", std::string_view("notes of a")));
  {
    auto appender = open_line_appender(a / "live.jsonl");
    ASSERT_TRUE(appender);
    ASSERT_TRUE(append_sealed_line(*appender, std::string_view("{\"line\":\"of a\"}")));
  }
  // This write also gives folder b its own key.json, which is copied over a's below.
  ASSERT_TRUE(write_session_file(b / "notes.json", std::string_view("notes of b")));
  const auto stored_notes = test::read_file(a / "notes.json");
  fs::copy_file(b / "key.json", a / "key.json", fs::copy_options::overwrite_existing);
  // Without this the reads could be served from the key in memory and would not consult the
  // replaced key.json at all.
  forget_cached_session_key(a);

  // The key.json now names b's key; a's own key is still among its candidates.
  EXPECT_EQ(text_of(*read_session_file(a / "notes.json")), "notes of a");
  EXPECT_EQ(text_of(*read_session_file(a / "live.jsonl")), "{\"line\":\"of a\"}\n");
  // The reads must not reseal the file or put it under b's key.
  EXPECT_EQ(test::read_file(a / "notes.json"), stored_notes);
}

TEST_F(DamagedSessionFiles, AWavHeaderThatLiesAboutItsLengthYieldsOnlyTheBytesThere) {
  const auto folder = session("s1");
  const auto samples = test::pattern(3000, 11);
  struct Case {
    const char* name;
    std::uint32_t declared;
    // The smaller of the declared length and the 3000 bytes present: 1000000 gives 3000, 0 gives
    // 0, and 1000 gives 1000.
    std::uint64_t data_length;
  };
  for (const Case& c : {Case{"claims more than it holds", 1'000'000, 3000}, Case{"claims nothing", 0, 0},
                        Case{"claims less", 1000, 1000}}) {
    SCOPED_TRACE(c.name);
    const auto header = wav_header(WavSpec{16000, 1, 16}, c.declared);
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    test::write_file(folder / "mic.wav", bytes);
    auto audio = open_session_audio_reader(folder / "mic.wav");
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->data_length(), c.data_length);
    auto reader = open_session_file_reader(folder / "mic.wav");
    ASSERT_TRUE(reader);
    // The sample reader must apply the same limit as the audio reader, or the two would disagree
    // on where the recording ends.
    ASSERT_EQ(reader->length(), c.data_length);
    std::vector<std::uint8_t> back(static_cast<std::size_t>(c.data_length));
    ASSERT_EQ(*reader->read_full(back), back.size());
    // Starts at the first sample, so a header byte slipping into the data would show. With a
    // length of 0 nothing is compared.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin()));
    EXPECT_EQ(test::read_file(folder / "mic.wav"),
              bytes);  // reading never rewrites it
  }
}

}  // namespace
}  // namespace tavik::sealfile

/*
 * Exercises the whole-file, line and audio operations on session files, mostly by writing through
 * the library and then looking at both the stored bytes and what reads back. A file inside a
 * registered session folder is stored sealed under that folder's key; the same call elsewhere
 * stores it plain. The tests therefore pair a path with an expected leading magic, TSS1 for
 * streams and TSR1 for line files. Failures are provoked by injected write errors, copied files,
 * cleared keys, a killed child process and threads that append while others read. Numbered lines
 * let one helper tell lost, repeated or torn records in the concurrent tests.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "session_support.h"
#include "tavik/sealfile/key_file.h"
#include "tavik/sealfile/session_file_reader.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_location.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::sealfile {
namespace {

using test::SessionProfileTest;

class SessionFilesTest : public SessionProfileTest {};

// size is the plaintext length. The name becomes part of the test name, so it may hold only
// letters, digits and underscores.
struct WriteCase {
  const char* name;
  const char* relative;
  std::size_t size;
  const char* stored_magic;  // what the file starts with on disk
};

class WriteAndReadBack : public SessionProfileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteAndReadBack, StoresSealedInsideASessionAndReadsThePlaintext) {
  const WriteCase& c = GetParam();
  const auto folder = session("2026-01-01_meeting");
  const auto path = folder / c.relative;
  // Needed for the nested case, since a write into a folder that does not exist is refused.
  std::filesystem::create_directories(path.parent_path());
  const auto content = test::pattern(c.size, 7);
  const auto written = write_session_file(path, content);
  ASSERT_TRUE(written) << written.error().to_string();
  // Looks at the disk directly, because a round trip alone would also succeed with a file stored
  // plain.
  EXPECT_EQ(test::first_four(path), c.stored_magic);
  auto back = read_session_file(path);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(test::plain(*back), content);
  // A second write replaces the first; the folder keeps one key.json.
  const auto again = test::pattern(c.size / 2 + 1, 8);
  ASSERT_TRUE(write_session_file(path, again));
  EXPECT_EQ(test::plain(*read_session_file(path)), again);
}

// The sizes cover no data, part of a segment, exactly one segment of 16384, and 40000 bytes, which
// take two full segments and 7232 bytes of a third.
INSTANTIATE_TEST_SUITE_P(Kinds, WriteAndReadBack,
                         ::testing::Values(WriteCase{"Manifest", "manifest.json", 700, "TSS1"},
                                           WriteCase{"Empty", "notes.json", 0, "TSS1"},
                                           WriteCase{"NestedLarge", "chunks/0001/transcript.json", 40000, "TSS1"},
                                           WriteCase{"SegmentSized", "summary.json", 16384, "TSS1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every whole-file write of a session file replaces it atomically, the
// transcript rewrites included: a write that fails part way (a full drive)
// keeps the file as it was, where a write straight into the file would
// leave it truncated and the transcript lost.
TEST_F(SessionFilesTest, AWriteThatFailsPartWayKeepsTheFileAsItWas) {
  const auto path = session("s1") / "transcript.json";
  const auto before = test::pattern(40000, 3);
  ASSERT_TRUE(write_session_file(path, before));
  {
    // Only write calls get ENOSPC; other operations get 0. The object lives to the end of this
    // block, so the read after it runs without faults.
    const syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path&) { return op == syncsafe::FileOp::WriteCall ? ENOSPC : 0; },
        [](std::uint64_t) {});
    EXPECT_FALSE(write_session_file(path, test::pattern(50000, 4)));
  }
  // The old content must come back whole, with none of the 50000 new bytes in it.
  EXPECT_EQ(test::plain(*read_session_file(path)), before);
}

TEST_F(SessionFilesTest, KeyJsonIsWrittenPlain) {
  const auto folder = session("s1");
  const std::string text = wrap_session_key(m_content.public_key, test::key_of(3));
  // key.json goes through the same call as other session files, yet must not be sealed: it holds
  // the wrapped key that opening the sealed files depends on.
  ASSERT_TRUE(write_session_file(folder / "key.json", text));
  EXPECT_EQ(text_of(test::read_file(folder / "key.json")), text);
  auto key = session_key_for_write(folder / "key.json");
  ASSERT_TRUE(key);
  // The result has two layers: the lookup succeeds, and the absent value inside says that this
  // file is to be written without a key.
  EXPECT_FALSE(key->has_value());
}

TEST_F(SessionFilesTest, PlainFilesReadBackUnchanged) {
  const auto folder = session("s1");
  // The first four contents are shorter than the four-byte magic, so the check for sealed data
  // must cope with files of 0 to 3 bytes.
  for (const std::string content : {"", "a", "ab", "abc", "{\"x\":1}"}) {
    test::write_file(folder / "old.json", test::bytes_of(content));
    auto back = read_session_file(folder / "old.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(text_of(*back), content);
  }
}

TEST_F(SessionFilesTest, OutsideEveryRootFilesArePlainAndSealedOnesAreRefused) {
  // A folder merely named "sessions" that start-up never registered.
  const auto stray = m_profile.path() / "elsewhere" / "sessions" / "s1";
  std::filesystem::create_directories(stray);
  ASSERT_TRUE(write_session_file(stray / "notes.json", std::string_view("plain text")));
  EXPECT_EQ(text_of(test::read_file(stray / "notes.json")), "plain text");
  // The registered root decides, not the folder name: this path also ends in
  // sessions/s1/notes.json but has no location.
  EXPECT_FALSE(session_file_location(stray / "notes.json"));
  EXPECT_TRUE(session_file_location(session("s1") / "notes.json"));

  ASSERT_TRUE(write_session_file(session("s1") / "notes.json", std::string_view("secret")));
  // Both sealed formats are tried, the stream and the line file, as each has its own magic to be
  // recognised by.
  for (const auto& name : {"notes.json", "lines.jsonl"}) {
    if (std::string_view(name) == "lines.jsonl") {
      auto appender = open_line_appender(session("s1") / name);
      ASSERT_TRUE(appender);
      ASSERT_TRUE(append_sealed_line(*appender, std::string_view("secret")));
    }
    // Overwriting is needed for notes.json, because the plain write above already left a file of
    // that name in the stray folder.
    std::filesystem::copy_file(session("s1") / name, stray / name, std::filesystem::copy_options::overwrite_existing);
    auto read = read_session_file(stray / name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().to_string(), "sealed file outside a session: " + (stray / name).string());
    // Callers can tell damaged or misplaced data from a missing key by the code, which is
    // permission_denied for the latter.
    EXPECT_TRUE(read.error().is(std::errc::illegal_byte_sequence));
  }
  // The positioned reader must refuse with the same text as the whole-file read.
  auto reader = open_session_file_reader(stray / "notes.json");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "sealed file outside a session: " + (stray / "notes.json").string());
}

TEST_F(SessionFilesTest, ReadRefusalsCarryTheirTexts) {
  const auto folder = session("s1");
  ASSERT_TRUE(write_session_file(folder / "a.json", std::string_view("content")));
  // Sealed under its own name, the file does not open under another one.
  std::filesystem::copy_file(folder / "a.json", folder / "b.json");
  // The bytes are an exact copy in the same folder, so the name is the one thing that differs.
  auto moved = read_session_file(folder / "b.json");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(), "sealed data did not authenticate");

  // Nor in another session folder, whose key.json is not the same.
  ASSERT_TRUE(write_session_file(session("s2") / "x.json", std::string_view("other")));
  // The copy keeps its name a.json, which leaves the folder and its key as the cause of the
  // refusal.
  std::filesystem::copy_file(folder / "a.json", session("s2") / "a.json");
  auto foreign = read_session_file(session("s2") / "a.json");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "sealed data did not authenticate");

  // Locked: the key lookup's own error.
  clear_content_keys();
  // Comes last, because with the content keys cleared the other refusals could not be told from
  // this one. The folder's key was in use a moment ago, and the read must still fail.
  auto locked = read_session_file(folder / "a.json");
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().to_string(), "the content key is locked");
  EXPECT_TRUE(locked.error().is(std::errc::permission_denied));
}

TEST_F(SessionFilesTest, WriteRefusalsLeaveNothingBehind) {
  auto missing = write_session_file(m_sessions / "nope" / "notes.json", std::string_view("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "no session folder: " + (m_sessions / "nope").string());
  // A refused write must not create the session folder as a side effect.
  EXPECT_FALSE(std::filesystem::exists(m_sessions / "nope"));

  // From here on the profile has no content key, so a new folder cannot be given a wrapped session
  // key.
  reset_key_store_for_tests();
  const auto folder = session("fresh");
  auto no_key = write_session_file(folder / "notes.json", std::string_view("x"));
  ASSERT_FALSE(no_key);
  EXPECT_EQ(no_key.error().to_string(), "this profile has no content key");
  EXPECT_TRUE(no_key.error().is(std::errc::permission_denied));
  // Empty means no key.json and no temporary file either, not just no notes.json.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(SessionFilesTest, SealedFileIsEmptyBySize) {
  const auto folder = session("s1");
  ASSERT_TRUE(write_session_file(folder / "empty.json", std::string_view("")));
  // A stream header takes 24 bytes and a segment adds 28 to its plaintext, so an empty final
  // segment gives 24 + 28 = 52.
  EXPECT_EQ(std::filesystem::file_size(folder / "empty.json"), 52u);
  EXPECT_TRUE(sealed_file_is_empty(folder / "empty.json"));
  // A file of zero bytes counts as empty as well, although it has no header.
  test::write_file(folder / "zero", {});
  EXPECT_TRUE(sealed_file_is_empty(folder / "zero"));
  // 44 bytes lie between the two empty sizes, so a test for "at most 52" would be wrong here.
  test::write_file(folder / "wav", test::pattern(44));
  EXPECT_FALSE(sealed_file_is_empty(folder / "wav"));
  // An absent file answers false and is not reported as an error.
  EXPECT_FALSE(sealed_file_is_empty(folder / "absent"));
}

TEST_F(SessionFilesTest, LineFileReadsBackItsRecordsAndSkipsADamagedOne) {
  const auto path = session("s1") / "live_transcript.jsonl";
  {
    auto appender = open_line_appender(path);
    ASSERT_TRUE(appender);
    // The lines are passed without a line feed; reading back puts one after each record.
    for (const char* line : {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}) ASSERT_TRUE(append_sealed_line(*appender, std::string_view(line)));
  }
  EXPECT_EQ(test::first_four(path), "TSR1");
  EXPECT_EQ(text_of(*read_session_file(path)), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");

  // Damage the middle record: it is left out, the others stay.
  auto bytes = test::read_file(path);
  const std::string text = text_of(bytes);
  // The first line feed ends the file's header line and the second ends record one, so the
  // position after it is where record two starts.
  const std::size_t second = text.find('\n', text.find('\n') + 1) + 1;
  // Swapping one letter for another always changes the byte and adds no line feed, so the file
  // keeps its division into lines.
  bytes[second + 20] = bytes[second + 20] == 'A' ? 'B' : 'A';
  test::write_file(path, bytes);
  EXPECT_EQ(text_of(*read_session_file(path)), "{\"a\":1}\n{\"c\":3}\n");
}

std::string numbered_line(int i) {
  return "{\"n\":" + std::to_string(i) + ",\"text\":\"" + std::string(static_cast<std::size_t>(i % 50), 'x') + "\"}";
}

// Every line read is the next expected one: whole lines, in order, none
// invented.
void expect_prefix_of_numbered_lines(const std::string& text, int at_least) {
  // Counts from 0 and compares each line with the one expected at that place. An empty text passes
  // when at_least is 0.
  int n = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a line without its line feed";
    EXPECT_EQ(text.substr(start, end - start), numbered_line(n));
    ++n;
    start = end + 1;
  }
  EXPECT_GE(n, at_least);
}

TEST_F(SessionFilesTest, KilledAppenderLeavesEveryWholeLineReadable) {
  const auto path = session("s1") / "telemetry.jsonl";
  // The child reports each line it has appended; every reported line must
  // survive the kill.
  int progress[2];
  // The pipe carries the running count of appended lines from the child to this process.
  ASSERT_EQ(::pipe(progress), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress[0]);
    auto appender = open_line_appender(path);
    // _exit ends the child without running the test program's exit handlers a second time. Codes
    // 2, 3 and 4 tell which step failed.
    if (!appender) ::_exit(2);
    for (int i = 0;; ++i) {
      if (!append_sealed_line(*appender, numbered_line(i))) ::_exit(3);
      const int done = i + 1;
      // The count is sent only after the append has returned, so a reported line is one the
      // appender has already accepted.
      if (::write(progress[1], &done, sizeof done) != sizeof done) ::_exit(4);
    }
  }
  ::close(progress[1]);
  // Let it append a good number of lines, then kill it wherever it is.
  int reported = 0;
  while (reported < 1500) {
    // With this process's write end closed, a child that dies early ends the pipe; read then
    // returns 0 and the test fails instead of waiting forever.
    ASSERT_EQ(::read(progress[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(progress[0]);
  // Exit by signal proves the child was still appending when it was stopped, and had not left by
  // itself with one of its error codes.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);

  auto text = read_session_file_text(path);
  ASSERT_TRUE(text) << text.error().to_string();
  // The file may hold more lines than were reported, since the child went on while the reports
  // were being read; it must not hold fewer.
  expect_prefix_of_numbered_lines(*text, reported);
  const int count = static_cast<int>(std::count(text->begin(), text->end(), '\n'));

  // Appending goes on after the cut and reads back.
  auto appender = open_line_appender(path);
  // The kill may have left half a record at the end. It must neither stop the file from opening
  // nor swallow the next line.
  ASSERT_TRUE(appender) << appender.error().to_string();
  ASSERT_TRUE(append_sealed_line(*appender, numbered_line(count)));
  auto after = read_session_file_text(path);
  ASSERT_TRUE(after);
  expect_prefix_of_numbered_lines(*after, count + 1);
}

TEST_F(SessionFilesTest, ReaderBesideAnAppenderSeesWholeLinesOnly) {
  const auto path = session("s1") / "live.jsonl";
  auto appender = open_line_appender(path);
  ASSERT_TRUE(appender);
  // The lambda uses appender by reference. The thread is declared after it and so is joined before
  // the appender goes away.
  std::jthread writer([&] {
    for (int i = 0; i < 400; ++i) ASSERT_TRUE(append_sealed_line(*appender, numbered_line(i)));
  });
  for (int round = 0; round < 50; ++round) {
    auto text = read_session_file_text(path);
    ASSERT_TRUE(text);
    // No minimum, because the reader may look before the first append; whatever it sees must still
    // be whole lines in order.
    expect_prefix_of_numbered_lines(*text, 0);
  }
  // Without the join the last check could run before all 400 lines were written.
  writer.join();
  expect_prefix_of_numbered_lines(*read_session_file_text(path), 400);
}

TEST_F(SessionFilesTest, TwoAppendersOfOneSessionNeverInterleave) {
  const auto folder = session("s1");
  // Both appenders are open at once on different files of one folder, so they share a session but
  // not a file.
  auto first = open_line_appender(folder / "a.jsonl");
  auto second = open_line_appender(folder / "b.jsonl");
  ASSERT_TRUE(first && second);
  {
    // The threads are joined when the block ends, so both files are complete before they are read.
    std::jthread a([&] { for (int i = 0; i < 200; ++i) ASSERT_TRUE(append_sealed_line(*first, numbered_line(i))); });
    std::jthread b([&] { for (int i = 0; i < 200; ++i) ASSERT_TRUE(append_sealed_line(*second, numbered_line(i))); });
  }
  // Both files use the same numbers, so a line that strayed into the wrong one would break its
  // sequence.
  expect_prefix_of_numbered_lines(*read_session_file_text(folder / "a.jsonl"), 200);
  expect_prefix_of_numbered_lines(*read_session_file_text(folder / "b.jsonl"), 200);
}

TEST_F(SessionFilesTest, AppenderRefusesAPlainFileInASession) {
  const auto path = session("s1") / "old.jsonl";
  test::write_file(path, test::bytes_of("{\"plain\":true}\n"));
  // Reading a plain file in a session is allowed, but appending to one is refused; sealed records
  // are not mixed into plain text.
  auto appender = open_line_appender(path);
  ASSERT_FALSE(appender);
  EXPECT_EQ(appender.error().to_string(), "not a sealed line file: " + path.string());
}

struct HeaderCase {
  WavSpec format;
  std::uint32_t byte_rate;
  std::uint16_t block_align;
};

TEST_F(SessionFilesTest, PlainAudioFileStartsWithAnEmptyWavHeader) {
  // Bits are rounded up to whole bytes: 12 bits take 2 bytes, giving 16000 * 2 = 32000 a second.
  // Two channels of 24 bits take 6 bytes a block and 96000 a second.
  const std::vector<HeaderCase> cases = {{{16000, 1, 16}, 32000, 2}, {{16000, 2, 24}, 96000, 6}, {{16000, 1, 12}, 32000, 2}};
  const auto outside = m_profile.path() / "export.wav";
  for (const auto& c : cases) {
    // Each round creates the same file anew, so the size check also shows that the earlier header
    // was replaced.
    auto writer = create_session_audio_file(outside, outside, c.format);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->is_sealed());
    // The writer is still open here, so the header must already be on disk before any samples or
    // finish().
    const auto header = test::read_file(outside);
    ASSERT_EQ(header.size(), 44u);
    const auto expected = wav_header(c.format, 0);
    EXPECT_EQ(header, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    // Three bytes are needed, as 96000 does not fit into two.
    EXPECT_EQ(header[28] | header[29] << 8 | header[30] << 16, static_cast<int>(c.byte_rate));
    EXPECT_EQ(header[32], c.block_align);
    EXPECT_EQ(header[4], 36);
  }
}

TEST_F(SessionFilesTest, SealedAudioFileReadsBackThroughTheReader) {
  const auto path = session("s1") / "chunks" / "0001" / "mic.wav";
  std::filesystem::create_directories(path.parent_path());
  const auto samples = test::pattern(50000, 3);
  {
    auto writer = create_session_audio_file(path, path, WavSpec{16000, 1, 16});
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->is_sealed());
    ASSERT_TRUE(writer->write(samples));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  EXPECT_EQ(test::first_four(path), "TSS1");
  auto reader = open_session_file_reader(path);
  ASSERT_TRUE(reader) << reader.error().to_string();
  // The length counts samples only. The 50000 bytes fill three segments and 848 bytes of a fourth.
  EXPECT_EQ(reader->length(), samples.size());
  std::vector<std::uint8_t> back(samples.size());
  ASSERT_EQ(*reader->read_full(back), samples.size());
  EXPECT_EQ(back, samples);
}

TEST(PathJoin, NeverLeavesTheFolder) {
  const std::filesystem::path folder = "/p/sessions/s1";
  // Both slashes separate parts. Empty, "." and ".." parts are dropped, not resolved, so a name
  // cannot climb out of the folder. A part starting with one letter and a colon is dropped whole,
  // which is why "c:mic.wav" leaves just the folder, while "ab:c" stays. A leading slash does not
  // make the result absolute.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"chunks/0001/mic.wav", "/p/sessions/s1/chunks/0001/mic.wav"},
      {"chunks\\0002\\sys.wav", "/p/sessions/s1/chunks/0002/sys.wav"},
      {"../../etc/passwd", "/p/sessions/s1/etc/passwd"},
      {"/etc/passwd", "/p/sessions/s1/etc/passwd"},
      {"./a//b/.", "/p/sessions/s1/a/b"},
      {"../../x", "/p/sessions/s1/x"},
      {"C:\\x\\mic.wav", "/p/sessions/s1/x/mic.wav"},
      {"C:/x/mic.wav", "/p/sessions/s1/x/mic.wav"},
      {"c:mic.wav", "/p/sessions/s1"},
      {"chunks/d:/mic.wav", "/p/sessions/s1/chunks/mic.wav"},
      {"ab:c/mic.wav", "/p/sessions/s1/ab:c/mic.wav"},
      {"\\\\server\\share\\mic.wav", "/p/sessions/s1/server/share/mic.wav"},
      {".", "/p/sessions/s1"},
      {"", "/p/sessions/s1"}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(path_join(folder, name), expected) << name;
}

}  // namespace
}  // namespace tavik::sealfile

// Sealing one session folder: what each kind of file becomes and that it
// reads back byte for byte, leftovers, folders that wait, files changed or
// opened for appending while they are sealed, links, and keys.

#include "session_sealing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "seal_fixture.h"
#include "tavik/fixtures/older_profile.h"
#include "tavik/sealfile/key_store.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/sealing_pass.h"
#include "tavik/sealfile/session_files.h"
#include "tavik/sealfile/session_key_maintenance.h"
#include "tavik/sealfile/stream_memory.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/writer_temporary.h"
#include "tavik/testing/ended_process.h"

namespace tavik::migrations {
namespace {

using fixtures::canonical_wav;
using State = FolderOutcome::State;
using test::age;
using test::read_text;
using test::write_text;

// Builds session folders on disk, runs seal_session_folder over them and judges the result by each
// file's stored form, its contents when opened, and the outcome: Done, Waits with a reason, or an
// error. Tests that expect a plain success go through the fixture's seal(), while those that
// expect an error or step in midway call the function directly. Races need no threads: a hook on
// the safe writer's file operations acts at a chosen open or rename, inside the sealing call
// itself. The hook lasts as long as its object, so the blocks around those calls matter.
std::span<const std::uint8_t> sealing_test_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


class FolderSealing : public test::SealTest {
 protected:
  // An error is reported here and then turned into Stopped, so the caller's comparison with Done
  // fails as well instead of reading an outcome that is not there.
  FolderOutcome seal(const std::filesystem::path& folder) {
    auto outcome = seal_session_folder(folder);
    EXPECT_TRUE(outcome) << foundation::display_app_error(outcome.error());
    return outcome.value_or(FolderOutcome{State::Stopped, {}});
  }
};

// The expected form also picks the way back: plain is compared as raw bytes, stream/1 through
// wav_view, and the other two through plaintext.
struct FileCase {
  std::string name;
  std::string content;
  std::string stored;  // lines, stream/0, stream/1 or plain
};

TEST_F(FolderSealing, EachKindOfFileIsSealedAsItsShapeSaysAndReadsBackTheSame) {
  const std::filesystem::path folder = make_session("s1");
  // Each of the next three recordings breaks the canonical WAV layout in one place, so it must
  // fall back to stream/0 and still keep its odd bytes.
  std::string trailing = canonical_wav(100);
  trailing += 'x';
  std::string lying = canonical_wav(100);
  lying[40] = static_cast<char>(0xFF);  // a data length beyond the file
  std::string extra = canonical_wav(100);
  // Puts a 12-byte chunk at offset 36, where the data chunk's header would begin, which moves that
  // header to 48. The explicit length is needed because the literal holds zero bytes and would
  // otherwise end at the first one.
  extra.insert(36, std::string("LIST\4\0\0\0INFO", 12));
  // The line form is only for files whose every line is a record ended by a bare line feed; a
  // carriage return, a blank line or a missing last line feed sends the whole file to stream/0,
  // which keeps such bytes. one.bin and three.bin are shorter than the four characters "TSS1", so
  // looking at a file's beginning must cope with fewer bytes than that. A plain text that happens
  // to begin with those characters stays plain, as does an empty file.
  const std::vector<FileCase> cases = {
      {"transcript.jsonl", "{\"a\":1}\n{\"b\":2}\n", "lines"},
      {"crlf.jsonl", "{\"a\":1}\r\n{\"b\":2}\r\n", "stream/0"},
      {"empty-line.jsonl", "{\"a\":1}\n\n{\"b\":2}\n", "stream/0"},
      {"blank-line.jsonl", "{\"a\":1}\n \t \n", "stream/0"},
      {"unfinished.JSONL", "{\"a\":1}\n{\"b\":2}", "stream/0"},
      {"chunks/0001/mic.wav", canonical_wav(16000), "stream/1"},
      {"chunks/0001/system.WAV", canonical_wav(3, 48000), "stream/1"},
      {"trailing.wav", trailing, "stream/0"},
      {"lying.wav", lying, "stream/0"},
      {"extra.wav", extra, "stream/0"},
      {"one.bin", "a", "stream/0"},
      {"three.bin", "abc", "stream/0"},
      {"notes.md", "# Notes\n", "stream/0"},
      {"empty.txt", "", "plain"},
      {"begins-like-a-seal.txt", "TSS1 begins this note", "plain"},
      {"desktop.ini", "[x]", "plain"},
      {".DS_Store", "ds", "plain"},
      {"Thumbs.db", "th", "plain"},
      {"manifest.json.tmp.4120.7", "{}", "plain"},
  };
  for (const FileCase& c : cases) write_text(folder / c.name, c.content);
  EXPECT_EQ(seal(folder).state, State::Done);
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_as(folder / c.name), c.stored);
    if (c.stored == "plain") {
      EXPECT_EQ(read_text(folder / c.name), c.content);
    } else if (c.stored == "stream/1") {
      EXPECT_EQ(wav_view(folder / c.name), c.content);
    } else {
      EXPECT_EQ(plaintext(folder / c.name), c.content);
    }
  }
  EXPECT_EQ(stored_as(folder / "manifest.json"), "stream/0");
  EXPECT_TRUE(std::filesystem::exists(folder / "key.json"));
  // A clean line file's records open one by one.
  auto lines = sealfile::read_session_lines(folder / "transcript.jsonl");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ(std::string(lines->at(1).record->begin(), lines->at(1).record->end()), "{\"b\":2}");
  // Sealing again finds nothing to do.
  const std::string before = read_text(folder / "notes.md");
  EXPECT_EQ(seal(folder).state, State::Done);
  // Compares the stored bytes, not the opened text, which would look the same after a needless
  // fresh sealing.
  EXPECT_EQ(read_text(folder / "notes.md"), before);
}

// Copies ending in .seal.tmp and the gap patch go although they were written a moment ago, at the
// top or two folders down. A bare .tmp goes by age: one hour old is removed, 59 minutes old stays,
// and stays unsealed. The sync tool's own temporary is kept even at two hours.
TEST_F(FolderSealing, LeftoversGoWhateverTheirDepthAndOnlyOldTemporaries) {
  const std::filesystem::path folder = make_session("s1");
  for (const char* name : {"chunks/0001/mic.wav.seal.tmp", "deep/er/x.seal.tmp", "notes.md.tmp", "fresh.md.tmp",
                           "~syncthing~x.tmp", ".gap-patch.2"}) {
    write_text(folder / name, "left");
  }
  age(folder / "notes.md.tmp", 3600);
  age(folder / "fresh.md.tmp", 59 * 60);
  age(folder / "~syncthing~x.tmp", 7200);
  EXPECT_EQ(seal(folder).state, State::Done);
  for (const char* gone : {"chunks/0001/mic.wav.seal.tmp", "deep/er/x.seal.tmp", "notes.md.tmp", ".gap-patch.2"}) {
    EXPECT_FALSE(std::filesystem::exists(folder / gone)) << gone;
  }
  EXPECT_EQ(read_text(folder / "fresh.md.tmp"), "left");
  EXPECT_EQ(read_text(folder / "~syncthing~x.tmp"), "left");
  EXPECT_TRUE(logged_line("seal: removed leftover " + (folder / "notes.md.tmp").string()));
}

// A writer's temporaries ("<name>.tmp.<pid>.<n>") in a session folder go
// by the rule every sweep of them keeps, not by their age alone: one that a
// writer of this process holds stays however long ago it was written (as
// after the wall clock was set forward), and a killed writer's goes once it
// has been quiet for a quarter of an hour, with a line in the log.
TEST_F(FolderSealing, WritersTemporariesGoByTheRuleOfEveryWritersSweep) {
  const std::filesystem::path folder = make_session("s1");
  // The id of a process that has really ended, so the names built from it belong to a writer that
  // can no longer be running.
  const pid_t ended = tavik::testing::ended_process_pid();
  ASSERT_GT(ended, 0);
  const auto killed = [&](const char* name, int n) {
    return folder / (std::string(name) + ".tmp." + std::to_string(ended) + "." + std::to_string(n));
  };
  // Lives until the end of the test, so this process still holds the temporary during the pass;
  // that must outweigh its two hours of age.
  const syncsafe::WriterTemporary writing(folder / "speakers.json");
  write_text(writing.path(), "half");
  age(writing.path(), 2 * 3600);
  write_text(killed("transcript.json", 1), "half");
  // Twenty minutes is past the quiet quarter of an hour, so this one goes; the two minutes given
  // to the next are not, so it stays.
  age(killed("transcript.json", 1), 20 * 60);
  write_text(killed("summary.json", 2), "half");
  age(killed("summary.json", 2), 2 * 60);
  EXPECT_EQ(seal(folder).state, State::Done);
  EXPECT_EQ(read_text(writing.path()), "half") << "a running writer's temporary went";
  EXPECT_FALSE(std::filesystem::exists(killed("transcript.json", 1)));
  EXPECT_TRUE(logged_line("seal: removed leftover " + killed("transcript.json", 1).string()));
  EXPECT_EQ(read_text(killed("summary.json", 2)), "half") << "a killed writer's went before it was quiet";
}

struct WaitCase {
  std::string name;
  std::optional<test::ManifestShape> shape;  // none: a manifest that does not parse
  std::optional<std::string> stage;          // finalize.status.json's stage
  std::string reason;                        // empty: sealed
};

class FolderWaits : public test::SealTest, public ::testing::WithParamInterface<WaitCase> {};

// A folder that must wait is left wholly alone: the notes stay plain and no key.json appears, so
// the decision has to fall before the first write. An empty reason turns the case round and
// expects the notes sealed.
TEST_P(FolderWaits, WhileARecordingOrFinalizeOwnsIt) {
  const WaitCase& c = GetParam();
  std::filesystem::path folder = sessions() / "s1";
  if (c.shape) {
    folder = make_session("s1", *c.shape);
  } else {
    write_text(folder / "manifest.json", "{\"schema_version\":");
  }
  if (c.stage) {
    write_text(folder / "finalize.status.json",
               fmt::format(R"({{"stage":"{}","progress":0.5,"updated_at_unix":1}})", *c.stage));
  }
  write_text(folder / "notes.md", "notes");
  auto outcome = seal_session_folder(folder);
  ASSERT_TRUE(outcome);
  if (c.reason.empty()) {
    EXPECT_EQ(outcome->state, State::Done);
    EXPECT_EQ(stored_as(folder / "notes.md"), "stream/0");
    return;
  }
  EXPECT_EQ(outcome->state, State::Waits);
  EXPECT_EQ(outcome->reason, c.reason);
  EXPECT_EQ(read_text(folder / "notes.md"), "notes");
  EXPECT_FALSE(std::filesystem::exists(folder / "key.json"));
}

// A finalized manifest settles the matter, so the last case is sealed although its status still
// says "summarizing". Without that, the stage decides: "awaiting-labels" and "error" let the
// folder be sealed, while "summarizing" or no status file at all makes it wait. An open chunk or a
// manifest that does not read makes it wait too.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderWaits,
    ::testing::Values(
        WaitCase{"SchemaOne", test::ManifestShape{.schema_version = 1}, std::nullopt, "its manifest does not read"},
        WaitCase{"DoesNotParse", std::nullopt, std::nullopt, "its manifest does not read"},
        WaitCase{"ChunkOpen", test::ManifestShape{.chunk_ended = false}, std::nullopt, "a chunk is still open"},
        WaitCase{"NoStatus", test::ManifestShape{.finalized = false}, std::nullopt, "its finalize has not finished"},
        WaitCase{"Summarizing", test::ManifestShape{.finalized = false}, "summarizing", "its finalize has not finished"},
        WaitCase{"AwaitingLabels", test::ManifestShape{.finalized = false}, "awaiting-labels", ""},
        WaitCase{"Failed", test::ManifestShape{.finalized = false}, "error", ""},
        WaitCase{"Finalized", test::ManifestShape{}, "summarizing", ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(FolderSealing, AFileHeldOpenForAppendingIsLeftAndTheFolderWaits) {
  const std::filesystem::path folder = make_session("s1");
  write_text(folder / "live_transcript.jsonl", "{\"a\":1}\n");
  write_text(folder / "notes.md", "notes");
  const sealfile::OpenWriterGuard writer = sealfile::register_open_writer(folder / "live_transcript.jsonl");
  const FolderOutcome outcome = seal(folder);
  // Waits does not mean untouched here: only the held file is left, and notes.md beside it is
  // sealed in the same pass.
  EXPECT_EQ(outcome.state, State::Waits);
  EXPECT_EQ(outcome.reason, "a writer holds a file open");
  EXPECT_EQ(read_text(folder / "live_transcript.jsonl"), "{\"a\":1}\n");
  EXPECT_EQ(stored_as(folder / "notes.md"), "stream/0");
}

// Runs `during` at the n-th opening of `target` by the safe writer's open.
class DuringOpen {
 public:
  // Counts only opens of exactly this path and runs the action once, when the count equals n.
  // Returning 0 injects no fault, so the operation itself goes on. The hook keeps a pointer to
  // this object, which must therefore stay where it was built.
  DuringOpen(std::filesystem::path target, int n, std::function<void()> during)
      : m_faults(
            [this, target = std::move(target), n, during = std::move(during)](syncsafe::FileOp op,
                                                                               const std::filesystem::path& path) {
              if (op == syncsafe::FileOp::Open && path == target && ++m_opens == n) during();
              return 0;
            },
            [](std::uint64_t) {}) {}

 private:
  // Declared before the hook that uses it, so the counter exists before the first call and is
  // destroyed after the hook is gone.
  int m_opens = 0;
  syncsafe::ScopedFileFaults m_faults;
};

TEST_F(FolderSealing, AFileChangedWhileItIsSealedStaysAsItIsAndTheFolderStops) {
  // Opened to look at its first bytes, then to copy it, then to check it.
  for (const int open : {2, 3}) {
    SCOPED_TRACE(open);
    const std::filesystem::path folder = make_session(fmt::format("s{}", open));
    // The changed file sits between two others: a.txt shows that work done before the stop is
    // kept, c.txt that nothing after it is begun.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) write_text(folder / name, name);
    // Kept outside the block so that the result outlives the hook. The first dereference reaches
    // the FolderResult, and only that one tells success from error.
    std::optional<FolderResult> outcome;
    {
      DuringOpen change(folder / "b.txt", open, [&] { std::ofstream(folder / "b.txt", std::ios::app) << "+"; });
      outcome = seal_session_folder(folder);
    }
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(),
              foundation::AppError::config((folder / "b.txt").string() + " changed while it was sealed"));
    EXPECT_EQ(read_text(folder / "b.txt"), "b.txt+");
    EXPECT_EQ(stored_as(folder / "a.txt"), "stream/0");
    EXPECT_EQ(read_text(folder / "c.txt"), "c.txt");
    EXPECT_FALSE(std::filesystem::exists(folder / "b.txt.seal.tmp"));
  }
}

// Once a folder has its key, the app's own writers seal what they write: a file listed as plain
// that a writer rewrites before its turn comes (the start-up integrity repair writing a
// transcript beside the pass) is sealed already, and sealing it again would leave a file whose
// contents open as another sealed stream.
TEST_F(FolderSealing, AFileAWriterSealedAfterTheListingIsKeptAsTheWriterSealedIt) {
  const std::filesystem::path folder = make_session("s1");
  write_text(folder / "a.txt", "a.txt");
  write_text(folder / "b.txt", "b.txt");
  // Made before the pass, so that what the hook writes is sealed with the same key the pass will
  // use.
  const auto key = sealfile::ensure_session_key(folder);
  ASSERT_TRUE(key);
  const std::string written = "b as a writer wrote it";
  std::optional<FolderResult> outcome;
  {
    // After the listing, while a.txt is copied: the writer replaces b.txt with its sealed form
    // (through the file system directly: the seam's hook may not call the safe writer).
    DuringOpen rewrite(folder / "a.txt", 2, [&] {
      const sealfile::SealedBytes sealed =
          sealfile::seal_stream(*key, sealing_test_bytes("b.txt"), sealing_test_bytes(written));
      // The stream is a temporary, so it is flushed and closed at the end of this statement,
      // before the rename. Renaming a complete file into place means b.txt is never seen half
      // written.
      std::ofstream(folder / "b.txt.writer", std::ios::binary)
          .write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
      std::filesystem::rename(folder / "b.txt.writer", folder / "b.txt");
    });
    outcome = seal_session_folder(folder);
  }
  ASSERT_TRUE(*outcome) << foundation::display_app_error(outcome->error());
  EXPECT_EQ((*outcome)->state, State::Done);
  EXPECT_EQ(stored_as(folder / "b.txt"), "stream/0");
  EXPECT_EQ(plaintext(folder / "b.txt"), written);
  EXPECT_EQ(plaintext(folder / "a.txt"), "a.txt");
  EXPECT_FALSE(std::filesystem::exists(folder / "b.txt.seal.tmp"));
}

// A sealed copy that opens but holds less than the file (its last record
// lost before the read-back) never replaces the file.
TEST_F(FolderSealing, ASealedCopyThatReadsBackShortStopsTheFolderAndKeepsThePlainFile) {
  const std::filesystem::path folder = make_session("s1");
  const std::string lines = "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n";
  write_text(folder / "transcript.jsonl", lines);
  const std::filesystem::path copy = folder / "transcript.jsonl.seal.tmp";
  std::optional<FolderResult> outcome;
  {
    DuringOpen shorten(copy, 1, [&] {
      std::string sealed = read_text(copy);
      // Its header line and one line per record: the last record goes.
      ASSERT_EQ(std::count(sealed.begin(), sealed.end(), '\n'), 4);
      // Starting the search at size - 2 skips the final line feed and finds the one before the
      // last record. Four lines become three: the header and two records, all still whole, so only
      // a comparison with the plain file can reveal the loss.
      sealed.erase(sealed.rfind('\n', sealed.size() - 2) + 1);
      write_text(copy, sealed);
    });
    outcome = seal_session_folder(folder);
  }
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), foundation::AppError::config((folder / "transcript.jsonl").string() +
                                                           ": the sealed copy does not read back as the file"));
  EXPECT_EQ(read_text(folder / "transcript.jsonl"), lines);
  EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(FolderSealing, AFileOpenedForAppendingBeforeTheSwapIsLeftAlone) {
  const std::filesystem::path folder = make_session("s1");
  write_text(folder / "live.jsonl", "{\"a\":1}\n");
  // Declared outside the block because the registration must last beyond the hook that makes it.
  // It is made at the second open, when the file has already been looked at with no writer
  // registered, so one check at the start of the pass would miss it.
  std::optional<sealfile::OpenWriterGuard> writer;
  std::optional<FolderResult> outcome;
  {
    DuringOpen open_it(folder / "live.jsonl", 2, [&] { writer = sealfile::register_open_writer(folder / "live.jsonl"); });
    outcome = seal_session_folder(folder);
  }
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->reason, "a writer holds a file open");
  EXPECT_EQ(read_text(folder / "live.jsonl"), "{\"a\":1}\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "live.jsonl.seal.tmp"));
}

TEST_F(FolderSealing, ALinkIsNeitherFollowedNorTouched) {
  const std::filesystem::path folder = make_session("s1");
  write_text(profile() / "elsewhere" / "secret.txt", "outside");
  std::filesystem::create_symlink(profile() / "elsewhere" / "secret.txt", folder / "secret.txt");
  std::filesystem::create_directory_symlink(profile() / "elsewhere", folder / "more");
  EXPECT_EQ(seal(folder).state, State::Done);
  EXPECT_TRUE(std::filesystem::is_symlink(folder / "secret.txt"));
  // Both links lead to this one file, so its plain text shows that neither was followed.
  EXPECT_EQ(read_text(profile() / "elsewhere" / "secret.txt"), "outside");
}

TEST_F(FolderSealing, AFolderWithAnotherFoldersKeyFileIsMovedOntoIt) {
  const std::filesystem::path a = make_session("a");
  const std::filesystem::path b = make_session("b");
  write_text(b / "notes.md", "b's notes");
  EXPECT_EQ(seal(a).state, State::Done);
  EXPECT_EQ(seal(b).state, State::Done);
  // A sync tool copied a's key file over b's.
  std::filesystem::copy_file(a / "key.json", b / "key.json", std::filesystem::copy_options::overwrite_existing);
  // Without this the cached key of b could still be used, and the exchanged key file would go
  // unnoticed.
  sealfile::forget_cached_session_key(b);
  ASSERT_TRUE(sealfile::file_needs_rekey(b / "notes.md"));
  EXPECT_EQ(seal(b).state, State::Done);
  EXPECT_FALSE(sealfile::file_needs_rekey(b / "notes.md"));
  EXPECT_EQ(plaintext(b / "notes.md"), "b's notes");
  EXPECT_TRUE(logged_line("seal: " + (b / "notes.md").string() + " moved onto the session's key"));
}

TEST_F(FolderSealing, AKeyFileOnAnOlderContentKeyIsRewrapped) {
  const std::filesystem::path folder = make_session("s1");
  write_text(folder / "notes.md", "notes");
  EXPECT_EQ(seal(folder).state, State::Done);
  const std::string sealed_notes = read_text(folder / "notes.md");
  const std::string old_key_file = read_text(folder / "key.json");
  hold_new_content_key();
  ASSERT_TRUE(sealfile::session_key_needs_rewrap(folder));
  EXPECT_EQ(seal(folder).state, State::Done);
  EXPECT_FALSE(sealfile::session_key_needs_rewrap(folder));
  EXPECT_NE(read_text(folder / "key.json"), old_key_file);
  // Only the wrapping of the session key changes. The key inside stays the same, so the sealed
  // notes need no rewriting and must match byte for byte.
  EXPECT_EQ(read_text(folder / "notes.md"), sealed_notes);
}

TEST_F(FolderSealing, TheVaultLockingBetweenFilesStopsTheFolder) {
  const std::filesystem::path folder = make_session("s1");
  for (const char* name : {"a.txt", "b.txt"}) write_text(folder / name, name);
  std::optional<FolderResult> outcome;
  {
    syncsafe::ScopedFileFaults lock_after_first(
        [&](syncsafe::FileOp op, const std::filesystem::path& path) {
          // The rename onto a.txt is the moment its sealed copy takes its place. Dropping the
          // content keys there leaves the pass without them when b.txt's turn comes, and b.txt
          // must stay plain.
          if (op == syncsafe::FileOp::Rename && path == folder / "a.txt") sealfile::clear_content_keys();
          return 0;
        },
        [](std::uint64_t) {});
    outcome = seal_session_folder(folder);
  }
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), foundation::AppError::vault_locked());
  EXPECT_EQ(read_text(folder / "b.txt"), "b.txt");
}

}  // namespace
}  // namespace tavik::migrations

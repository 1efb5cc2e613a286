/*
 * Runs the syncsafe file operations in real temporary folders, with ScopedFileFaults set between
 * them and the system. Its first callback is asked about an operation and answers 0 to let it run
 * or an errno to fail it; the second receives the pauses between retries, so no test has to sit
 * through them; an optional third hears how a flush or write-out ended. The faults last as long as
 * the object that holds them, so inner blocks end one set before the next begins or before the
 * disk is checked. Most checks then compare the target's content and the folder's names.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "file_contents.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/syncsafe/file.h"
#include "tavik/syncsafe/operations.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/file_text.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::syncsafe {
namespace {

using tavik::testing::read_file;

namespace fs = std::filesystem;
using testing::TempDir;
using test::names_in;



// Injects `errno_value` into every attempt of `op`, counting attempts, and
// makes the pauses instant.
struct AlwaysFail {
  // The callback captures `this`, so the object has to stay where it was built for as long as the
  // faults are in force.
  AlwaysFail(FileOp op, int errno_value)
      : faults(
            [this, op, errno_value](FileOp seen, const fs::path&) {
              // Other operations run for real, so a write gets as far as the chosen step and its
              // clean-up afterwards is real too.
              if (seen != op) return 0;
              ++attempts;
              return errno_value;
            },
            [](std::uint64_t) {}) {}
  // Declared before `faults`, so the counter exists before the callback can run and outlives it on
  // destruction.
  int attempts = 0;
  ScopedFileFaults faults;
};

TEST(TempPath, IsASiblingNamedAfterTheTargetProcessAndCounter) {
  const fs::path temp = syncsafe_temp_path("/p/sessions/x/manifest.json");
  EXPECT_EQ(temp.parent_path(), "/p/sessions/x");
  // This is the form that writer_temporary_pid reads back: the process id stands between the last
  // two dots, the counter after them.
  const std::string prefix = "manifest.json.tmp." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(temp.filename().string().starts_with(prefix)) << temp;
  const std::string counter = temp.filename().string().substr(prefix.size());
  EXPECT_FALSE(counter.empty());
  EXPECT_TRUE(std::all_of(counter.begin(), counter.end(), ::isdigit));
}

TEST(TempPath, ConcurrentCallersNeverShareAName) {
  // Sized before the threads start and not resized after, so each thread can fill its own list by
  // reference without a lock.
  std::vector<std::vector<fs::path>> seen(4);
  {
    // The inner block joins the threads as this vector goes, so the lists are complete before they
    // are merged.
    std::vector<std::jthread> threads;
    for (auto& list : seen) {
      threads.emplace_back([&list] {
        for (int i = 0; i < 500; ++i) list.push_back(syncsafe_temp_path("/d/settings.json"));
      });
    }
  }
  std::set<fs::path> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  // 4 threads of 500 calls each; a single shared name would make the set smaller than 2000.
  EXPECT_EQ(all.size(), 2000u);
}

TEST(AtomicWrite, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(syncsafe_write_atomic(target, "first").has_value());
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(syncsafe_write_durable(target, "second, longer").has_value());
  EXPECT_EQ(read_file(target), "second, longer");
  // Empty content is a valid write: the target becomes an empty file instead of keeping its old
  // bytes or vanishing.
  ASSERT_TRUE(syncsafe_write_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target), "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

struct BadTargetCase {
  const char* name;
  // A function rather than a path, because each test makes its own temporary folder and the target
  // lies inside it.
  std::function<fs::path(const TempDir&)> make_target;
  std::errc expected;
};

class AtomicWriteBadTarget : public ::testing::TestWithParam<BadTargetCase> {};

TEST_P(AtomicWriteBadTarget, FailsClearlyAndLeavesNothingBehind) {
  TempDir dir;
  // Has to run before the names are listed: one case creates a folder here, which must count as
  // already present.
  const fs::path target = GetParam().make_target(dir);
  const auto before = names_in(dir.path());
  auto result = syncsafe_write_atomic(target, "data");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(GetParam().expected)) << result.error().to_string();
  EXPECT_FALSE(result.error().to_string().empty());
  EXPECT_EQ(names_in(dir.path()), before);
}

// The last argument names each test after its case, so the names have to be unique and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicWriteBadTarget,
    ::testing::Values(BadTargetCase{"missing_parent", [](const TempDir& d) { return d / "no-such-dir" / "f.json"; },
                                    std::errc::no_such_file_or_directory},
                      BadTargetCase{"target_is_directory",
                                    [](const TempDir& d) {
                                      fs::create_directory(d / "folder");
                                      return d / "folder";
                                    },
                                    std::errc::is_a_directory},
                      BadTargetCase{"path_not_utf8", [](const TempDir& d) { return d / "bad\xFFname.json"; },
                                    std::errc::invalid_argument}),
    [](const auto& info) { return info.param.name; });

TEST(AtomicWrite, ReadOnlyFolderFailsAtOnceAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Injected instead of taking rights away from the folder, so the outcome does not depend on
  // which user runs the test.
  AlwaysFail denied(FileOp::Create, EACCES);
  auto result = syncsafe_write_atomic(dir / "f.json", "data");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_error(), EACCES);
  EXPECT_EQ(denied.attempts, 1) << "permission denied is final on Linux";
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicWrite, RenameThatKeepsFailingKeepsTheOldContent) {
  TempDir dir;
  const fs::path target = dir / "manifest.json";
  ASSERT_TRUE(syncsafe_write_atomic(target, "old").has_value());
  AlwaysFail busy(FileOp::Rename, EBUSY);
  auto result = syncsafe_write_atomic(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().os_error(), EBUSY);
  // EBUSY counts as passing, unlike EACCES above, and is retried: 8 attempts in all before the
  // error is handed back. The temporary is then removed and the target still holds its old bytes.
  EXPECT_EQ(busy.attempts, 8);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"manifest.json"});
}

TEST(AtomicWrite, FailedFlushRemovesTheTemporaryFileAndKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir / "vault.json";
  ASSERT_TRUE(syncsafe_write_atomic(target, "old").has_value());
  AlwaysFail io(FileOp::Sync, EIO);
  ASSERT_FALSE(syncsafe_write_atomic(target, "new").has_value());
  // A failed flush is not tried again. It comes before the rename, so the target has not been
  // touched at that point.
  EXPECT_EQ(io.attempts, 1);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"vault.json"});
}

// A write survives a power cut only if the new file's bytes reach the disk
// before the rename, and the rename itself (the folder's entry) after it.
TEST(AtomicWrite, SyncsTheFileThenRenamesThenSyncsTheFolder) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  using Write = base::IoResult<void> (*)(const fs::path&, std::string_view);
  // Both entry points must go through the same steps, so a change to one that drops a flush fails
  // here.
  for (const Write write : {Write{syncsafe_write_atomic}, Write{syncsafe_write_durable}}) {
    std::vector<std::pair<FileOp, fs::path>> seen;
    std::vector<std::tuple<FileOp, fs::path, int>> flushed;
    {
      ScopedFileFaults faults(
          [&](FileOp op, const fs::path& path) {
            // Single write calls are left out, since how many of them a write takes is no part of
            // the order checked here.
            if (op != FileOp::WriteCall) seen.emplace_back(op, path);
            return 0;
          },
          [](std::uint64_t) {},
          [&](FileOp op, const fs::path& path, int error) {
            // Where the flush falls among the operations, and what it did.
            seen.emplace_back(op, "flushed:" + path.string());
            // The error is 0 when the flush succeeded, so the list shows the result as well as the
            // fact that it was made.
            flushed.emplace_back(op, path, error);
          });
      ASSERT_TRUE(write(target, "data").has_value());
    }
    // Five operations and two flush reports. It is an ASSERT because the next line takes the first
    // element, whose path is the temporary's name, known only from here.
    ASSERT_EQ(seen.size(), 7u);
    const fs::path temp = seen[0].second;
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_TRUE(temp.filename().string().starts_with("settings.json.tmp.")) << temp;
    // The flushes are really made, each right after its place: the file's
    // before the rename, the folder's after it.
    const std::vector<std::pair<FileOp, fs::path>> expected = {{FileOp::Create, temp},
                                                               {FileOp::Write, temp},
                                                               {FileOp::Sync, temp},
                                                               {FileOp::Sync, "flushed:" + temp.string()},
                                                               {FileOp::Rename, target},
                                                               {FileOp::SyncDir, dir.path()},
                                                               {FileOp::SyncDir, "flushed:" + dir.path().string()}};
    // The rename is recorded under its target, not under the temporary, and the folder's flush
    // under the folder.
    EXPECT_EQ(seen, expected);
    const std::vector<std::tuple<FileOp, fs::path, int>> done = {{FileOp::Sync, temp, 0},
                                                                 {FileOp::SyncDir, dir.path(), 0}};
    EXPECT_EQ(flushed, done);
  }
}

// The replacement for a record that goes with a write its caller flushes:
// the same temporary file and rename, its bytes written out to the disk
// before the rename (so the caller's flush cannot commit the rename ahead
// of them), and no flush of its own.
TEST(AtomicWrite, AReplacementBeforeAFlushWritesItsBytesOutBeforeTheRenameAndFlushesNothing) {
  TempDir dir;
  const fs::path target = dir / "sync.m.nonces.json";
  ASSERT_TRUE(syncsafe_write_atomic(target, "old").has_value());
  std::vector<std::pair<FileOp, fs::path>> seen;
  std::vector<std::tuple<FileOp, fs::path, int>> done;
  {
    ScopedFileFaults faults(
        [&](FileOp op, const fs::path& path) {
          if (op != FileOp::WriteCall) seen.emplace_back(op, path);
          return 0;
        },
        [](std::uint64_t) {},
        [&](FileOp op, const fs::path& path, int error) {
          seen.emplace_back(op, "done:" + path.string());
          done.emplace_back(op, path, error);
        });
    ASSERT_TRUE(syncsafe_write_atomic_before_flush(target, "new, longer").has_value());
  }
  // Four steps on the temporary and the rename. A Sync or SyncDir entry would mean that the call
  // had flushed by itself.
  ASSERT_EQ(seen.size(), 5u);
  const fs::path temp = seen[0].second;
  EXPECT_EQ(seen, (std::vector<std::pair<FileOp, fs::path>>{{FileOp::Create, temp},
                                                            {FileOp::Write, temp},
                                                            {FileOp::WriteOut, temp},
                                                            {FileOp::WriteOut, "done:" + temp.string()},
                                                            {FileOp::Rename, target}}));
  // Really written out, and nothing flushed.
  EXPECT_EQ(done, (std::vector<std::tuple<FileOp, fs::path, int>>{{FileOp::WriteOut, temp, 0}}));
  EXPECT_EQ(read_file(target), "new, longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sync.m.nonces.json"});

  // Bytes that cannot be written out are not renamed over the record.
  {
    // The write-out fails before the rename, so the record keeps its content and the temporary is
    // removed. The block ends these faults before the next ones are set.
    AlwaysFail io(FileOp::WriteOut, EIO);
    ASSERT_FALSE(syncsafe_write_atomic_before_flush(target, "lost").has_value());
  }
  EXPECT_EQ(read_file(target), "new, longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sync.m.nonces.json"});

  // A full disk stops the write one step earlier, with the same outcome for the record and the
  // folder.
  AlwaysFail full(FileOp::Write, ENOSPC);
  ASSERT_FALSE(syncsafe_write_atomic_before_flush(target, "newer").has_value());
  EXPECT_EQ(read_file(target), "new, longer");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"sync.m.nonces.json"});
}

TEST(AtomicWrite, AFolderThatCannotBeFlushedIsLoggedAndTheWriteStands) {
  TempDir dir;
  tavik::testing::CapturedLog log;
  // Only the folder's flush fails. By then the rename has been made and the new content is in
  // place, so the call reports success and leaves a single warning.
  ScopedFileFaults faults([](FileOp op, const fs::path&) { return op == FileOp::SyncDir ? EIO : 0; },
                          [](std::uint64_t) {});
  ASSERT_TRUE(syncsafe_write_atomic(dir / "vault.json", "new").has_value());
  EXPECT_EQ(read_file(dir / "vault.json"), "new");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_EQ(records[0].message, "cannot flush " + dir.path().string() + ": Input/output error (os error 5)");
}

TEST(Operations, ReadWriteAndPlainWrite) {
  TempDir dir;
  const fs::path path = dir / "tavik.lock";
  ASSERT_TRUE(syncsafe_write(path, "1234").has_value());
  // Shorter than the first content on purpose: without truncation the file would read "5634".
  ASSERT_TRUE(syncsafe_write(path, "56").has_value());
  EXPECT_EQ(syncsafe_read(path).value(), "56");
  EXPECT_EQ(syncsafe_read_to_string(path).value(), "56");
}

// A file of the limit reads whole; one byte more reads as none, whatever
// its size (a sparse gigabyte is not read through).
TEST(Operations, ReadAtMostGivesTheFileUpToItsLimitAndNoneBeyond) {
  TempDir dir;
  const fs::path path = dir / "journal";
  ASSERT_TRUE(syncsafe_write(path, std::string(70'000, 'a')).has_value());
  EXPECT_EQ(syncsafe_read_at_most(path, 70'000).value(), std::string(70'000, 'a'));
  // Too large is not an error: the call succeeds and its value is empty. A missing file, further
  // down, is an error.
  EXPECT_EQ(syncsafe_read_at_most(path, 69'999).value(), std::nullopt);
  EXPECT_EQ(syncsafe_read_at_most(path, 0).value(), std::nullopt);
  // Grows the file to 1 GiB without writing data, so only its size changes and the disk space is
  // not used.
  fs::resize_file(path, std::uint64_t{1} << 30);
  EXPECT_EQ(syncsafe_read_at_most(path, 1 << 20).value(), std::nullopt);
  ASSERT_TRUE(syncsafe_write(path, "").has_value());
  // An empty file fits a limit of 0 and gives an empty string, which callers must keep apart from
  // none.
  EXPECT_EQ(syncsafe_read_at_most(path, 0).value(), std::string());
  EXPECT_TRUE(syncsafe_read_at_most(dir / "missing", 10).error().is(std::errc::no_such_file_or_directory));
}

TEST(Operations, ReadingAMissingFileFailsAtOnce) {
  TempDir dir;
  std::vector<std::uint64_t> pauses;
  // With no fault callback the operations run as they are; only the pauses are collected. An empty
  // list shows that a missing file is not retried.
  ScopedFileFaults faults(nullptr, [&](std::uint64_t ms) { pauses.push_back(ms); });
  auto result = syncsafe_read(dir / "missing");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(result.error().to_string(), "No such file or directory (os error 2)");
  EXPECT_TRUE(pauses.empty());
}

TEST(Operations, ReadToStringRefusesBytesThatAreNotUtf8) {
  TempDir dir;
  // In UTF-8 the byte E9 opens a three-byte sequence, but the text ends there. The plain read
  // still returns the bytes unchanged.
  ASSERT_TRUE(syncsafe_write(dir / "x", "caf\xE9").has_value());
  auto result = syncsafe_read_to_string(dir / "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().is(std::errc::illegal_byte_sequence));
  EXPECT_EQ(syncsafe_read(dir / "x").value(), "caf\xE9");
}

TEST(Operations, ReadRetriesAPassingErrorThenSucceeds) {
  TempDir dir;
  ASSERT_TRUE(syncsafe_write(dir / "x", "data").has_value());
  int remaining = 3;
  std::vector<std::uint64_t> pauses;
  // The counter drops only for Open, as the left side of && is tested first. With 3 to start,
  // three opens fail with EBUSY and the fourth goes through.
  ScopedFileFaults faults([&](FileOp op, const fs::path&) { return op == FileOp::Open && remaining-- > 0 ? EBUSY : 0; },
                          [&](std::uint64_t ms) { pauses.push_back(ms); });
  EXPECT_EQ(syncsafe_read(dir / "x").value(), "data");
  // One pause before each retry, growing each time; none follows the open that succeeds.
  EXPECT_EQ(pauses, (std::vector<std::uint64_t>{20, 50, 100}));
}

TEST(Operations, DirectoriesAndRemoval) {
  TempDir dir;
  const fs::path nested = dir / "a" / "b" / "c";
  ASSERT_TRUE(syncsafe_create_dir_all(nested).has_value());
  ASSERT_TRUE(syncsafe_create_dir_all(nested).has_value()) << "an existing folder is success";
  ASSERT_TRUE(syncsafe_write(nested / "f", "x").has_value());
  EXPECT_FALSE(syncsafe_create_dir_all(nested / "f").has_value()) << "a file in the way is an error";

  ASSERT_TRUE(syncsafe_rename(nested / "f", nested / "g").has_value());
  EXPECT_TRUE(fs::exists(nested / "g"));
  ASSERT_TRUE(syncsafe_remove_file(nested / "g").has_value());
  // Removing what is already gone is reported, for a file here and for a folder tree below, so a
  // caller that does not mind has to check for this error.
  auto missing = syncsafe_remove_file(nested / "g");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));

  ASSERT_TRUE(syncsafe_remove_dir_all(dir / "a").has_value());
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_TRUE(syncsafe_remove_dir_all(dir / "a").error().is(std::errc::no_such_file_or_directory));
}

TEST(Operations, RenameReplacesAnExistingTarget) {
  TempDir dir;
  ASSERT_TRUE(syncsafe_write(dir / "from", "new").has_value());
  ASSERT_TRUE(syncsafe_write(dir / "to", "old").has_value());
  ASSERT_TRUE(syncsafe_rename(dir / "from", dir / "to").has_value());
  EXPECT_EQ(read_file(dir / "to"), "new");
  EXPECT_FALSE(fs::exists(dir / "from"));
}

TEST(Operations, ExchangeSwapsTwoFilesAndTwoFolders) {
  TempDir dir;
  ASSERT_TRUE(syncsafe_write(dir / "a", "first").has_value());
  ASSERT_TRUE(syncsafe_write(dir / "b", "second").has_value());
  ASSERT_TRUE(syncsafe_exchange(dir / "a", dir / "b").has_value());
  EXPECT_EQ(read_file(dir / "a"), "second");
  EXPECT_EQ(read_file(dir / "b"), "first");
  ASSERT_TRUE(syncsafe_create_dir_all(dir / "x").has_value());
  ASSERT_TRUE(syncsafe_write(dir / "x" / "in", "x").has_value());
  ASSERT_TRUE(syncsafe_create_dir_all(dir / "y").has_value());
  // Only one of the two folders holds a file, so finding it under the other name proves that whole
  // folders changed places.
  ASSERT_TRUE(syncsafe_exchange(dir / "x", dir / "y").has_value());
  EXPECT_TRUE(fs::exists(dir / "y" / "in"));
  EXPECT_FALSE(fs::exists(dir / "x" / "in"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "x", "y"}));
}

TEST(Operations, ExchangeWithAMissingNameFailsAndChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(syncsafe_write(dir / "a", "first").has_value());
  EXPECT_TRUE(syncsafe_exchange(dir / "a", dir / "missing").error().is(std::errc::no_such_file_or_directory));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a"});
}

TEST(Operations, HardLinkGivesASecondNameAndNeverReplaces) {
  TempDir dir;
  ASSERT_TRUE(syncsafe_write(dir / "a", "one").has_value());
  ASSERT_TRUE(syncsafe_hard_link(dir / "a", dir / "b").has_value());
  EXPECT_EQ(read_file(dir / "b"), "one");
  ASSERT_TRUE(syncsafe_remove_file(dir / "a").has_value());
  // The content outlives its first name, which a symbolic link would not allow.
  EXPECT_EQ(read_file(dir / "b"), "one");
  ASSERT_TRUE(syncsafe_write(dir / "c", "other").has_value());
  // Unlike a rename, a link refuses a name that is taken, so it can claim a name without
  // overwriting what is there.
  EXPECT_TRUE(syncsafe_hard_link(dir / "b", dir / "c").error().is(std::errc::file_exists));
  EXPECT_EQ(read_file(dir / "c"), "other");
}

TEST(Operations, CreateOpenAndAppendGiveWorkingFiles) {
  TempDir dir;
  {
    auto file = syncsafe_create(dir / "lines");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(std::string_view("a\n")).has_value());
  }
  {
    auto file = syncsafe_open_append(dir / "lines");
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(std::string_view("b\n")).has_value());
  }
  auto file = syncsafe_open(dir / "lines");
  ASSERT_TRUE(file.has_value());
  // Two lines of two bytes: opening for append kept the first. Seeking to 2 then skips it, and the
  // read gives only the second.
  EXPECT_EQ(file->size().value(), 4u);
  ASSERT_TRUE(file->seek(2).has_value());
  EXPECT_EQ(file->read_to_end().value(), "b\n");
  EXPECT_FALSE(file->write_all(std::string_view("x")).has_value()) << "opened for reading only";
}

// Lets `good_calls` write(2) calls through, then answers every further
// call with `answer` (an errno or WRITE_NO_PROGRESS), counting them.
struct WriteCallFaults {
  WriteCallFaults(int good_calls, int answer)
      : faults(
            [this, good_calls, answer](FileOp op, const fs::path&) {
              if (op != FileOp::WriteCall) return 0;
              // The count rises on each call, let through or not. With `good_calls` at 1, the
              // first call sees 0 < 1 and passes, the second sees 1 < 1 and gets the answer.
              return calls++ < good_calls ? 0 : answer;
            },
            [](std::uint64_t) {}) {}
  // Before `faults` for the same reason as in AlwaysFail: the callback changes it.
  int calls = 0;
  ScopedFileFaults faults;
};

TEST(FileWriteAll, AWriteThatMakesNoProgressIsAnErrorNotALoop) {
  TempDir dir;
  File file(::open((dir / "out.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.is_open());
  // No call is let through, so the very first one stalls. A loop that merely asked again would
  // never end.
  WriteCallFaults faults(0, WRITE_NO_PROGRESS);
  const auto written = file.write_all(std::string_view("some bytes"));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), std::errc::io_error);
  EXPECT_NE(written.error().to_string().find("no progress was made"), std::string::npos) << written.error().to_string();
  EXPECT_EQ(faults.calls, 1);  // asked once, not again and again
}

TEST(FileWriteAll, ASafeWriterWriteThatStallsIsReportedAndTheAtomicTargetKeepsItsContent) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  ASSERT_TRUE(syncsafe_write_atomic(target, "old").has_value());
  {
    WriteCallFaults faults(0, WRITE_NO_PROGRESS);
    const auto in_place = syncsafe_write(dir / "other.json", "new content");
    ASSERT_FALSE(in_place.has_value());
    EXPECT_NE(in_place.error().to_string().find("no progress"), std::string::npos);
    const auto atomic = syncsafe_write_atomic(target, "new content");
    ASSERT_FALSE(atomic.has_value());
  }
  EXPECT_EQ(read_file(target), "old");
  // Looks for temporaries instead of comparing the whole listing, since the failed plain write
  // worked directly on other.json and may have left it there.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST(FileWriteAll, ErrorsOfAWriteCallAreReturnedAndInterruptionsResumed) {
  TempDir dir;
  const fs::path path = dir / "out.bin";
  {
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    WriteCallFaults faults(0, ENOSPC);
    const auto written = file.write_all(std::string_view("abc"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().os_error(), ENOSPC);
  }
  {
    File file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Two calls are answered with EINTR and the third is real. The write must carry on by itself,
    // without an error and without losing or doubling bytes.
    int interrupted = 2;
    ScopedFileFaults faults(
        [&](FileOp op, const fs::path&) { return op == FileOp::WriteCall && interrupted-- > 0 ? EINTR : 0; },
        [](std::uint64_t) {});
    ASSERT_TRUE(file.write_all(std::string_view("whole")).has_value());
  }
  EXPECT_EQ(read_file(path), "whole");
}

}  // namespace
}  // namespace tavik::syncsafe

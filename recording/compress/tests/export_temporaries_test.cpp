// The temporary file of a meeting.opus export that died with its process
// is removed once no living export can own it; the files of exports that
// still run (in this process, in another process of this program, or
// written to lately, as one of another machine would be) stay.

#include "tavik/compress/export_temporaries.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "export_in_flight.h"
#include "tavik/compress/meeting_export.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::compress {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void put_file(const fs::path& path, std::int64_t written_at) {
  std::ofstream(path) << "OggS half an export";
  const struct timespec times[2] = {{written_at, 0}, {written_at, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A process that has ended, its pid free.
std::uint32_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// Another process, of this program or of another one, until destroyed.
struct RunningProcess {
  pid_t pid = -1;
  explicit RunningProcess(bool this_program) {
    pid = ::fork();
    if (pid == 0) {
      if (!this_program) ::execlp("sleep", "sleep", "120", static_cast<char*>(nullptr));
      for (;;) ::pause();
    }
    // Until the other program has taken the process over, it is this one.
    const fs::path exe = fs::path("/proc") / std::to_string(pid) / "exe";
    for (int i = 0; !this_program && i < 10000; ++i) {
      std::error_code ec;
      if (fs::read_symlink(exe, ec).filename() == "sleep") break;
      std::this_thread::sleep_for(1ms);
    }
  }
  ~RunningProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }
};

TEST(ExportTemporaries, NamesAreTheExportersPidAndCount) {
  const fs::path folder = "/s";
  EXPECT_EQ(export_temporary_path(folder, 4120, 0), fs::path("/s/meeting.opus.4120.0.tmp"));
  EXPECT_EQ(parse_export_temporary_name("meeting.opus.4120.17.tmp"), (ExportTemporaryName{4120, 17}));
  for (const char* other :
       {"meeting.opus", "meeting.opus.tmp", "meeting.opus.4120.tmp", "meeting.opus.x.1.tmp", "meeting.opus.1.2.3.tmp",
        "meeting.opus.-1.2.tmp", "manifest.json.tmp.4120.3", "meeting.opus.99999999999.1.tmp"}) {
    EXPECT_EQ(parse_export_temporary_name(other), std::nullopt) << other;
  }
}

// Who may still write a temporary file, case by case.
TEST(ExportTemporaries, OnlyFilesNoLivingExportCanOwnAreRemoved) {
  tavik::testing::TempDir dir;
  const std::int64_t now = now_seconds();
  const std::int64_t long_ago = now - EXPORT_TEMPORARY_QUIET_SECONDS;
  const std::int64_t lately = now - 10;
  const RunningProcess tavik(true);
  const RunningProcess other_program(false);
  const std::uint32_t dead = ended_pid();
  const std::uint32_t own = static_cast<std::uint32_t>(::getpid());

  struct Case {
    const char* who;
    std::uint32_t pid;
    std::int64_t written_at;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a process that has ended", dead, long_ago, true},
      {"a process that has ended, written to lately (another machine's export?)", dead, lately, false},
      {"a clock far ahead of this one", dead, now + EXPORT_TEMPORARY_QUIET_SECONDS + 60, true},
      {"another program under the pid", other_program.id(), long_ago, true},
      {"another running process of this program, written since it started", tavik.id(), now, false},
      {"another running process of this program that started after the write (a reused pid)", tavik.id(), long_ago,
       true},
      {"this process, no export of it running", own, long_ago, true},
  };
  std::vector<fs::path> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    paths.push_back(export_temporary_path(dir.path(), cases[i].pid, 1000 + i));
    put_file(paths.back(), cases[i].written_at);
  }
  // This process's export that runs now, stalled for a long time.
  const fs::path running = export_temporary_path(dir.path(), own, 7);
  put_file(running, long_ago);
  const detail::ExportInFlight in_flight(running);
  // Files of other names are not the sweep's.
  put_file(dir.path() / "meeting.opus", long_ago);
  put_file(dir.path() / "manifest.json.tmp.1.2", long_ago);

  const auto sweep = remove_abandoned_export_temporaries(dir.path(), now);
  std::vector<fs::path> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(fs::exists(paths[i]), !cases[i].removed) << cases[i].who;
    if (cases[i].removed) expected.push_back(paths[i]);
  }
  std::sort(expected.begin(), expected.end());
  auto removed = sweep.removed;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expected);
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(dir.path() / "meeting.opus"));
  EXPECT_TRUE(fs::exists(dir.path() / "manifest.json.tmp.1.2"));
  // The file written to lately may go once it has been quiet long enough.
  EXPECT_EQ(sweep.look_again_at, lately + EXPORT_TEMPORARY_QUIET_SECONDS);
  const auto later = remove_abandoned_export_temporaries(dir.path(), lately + EXPORT_TEMPORARY_QUIET_SECONDS);
  EXPECT_EQ(later.removed, std::vector<fs::path>{paths[1]});
  EXPECT_EQ(later.look_again_at, std::nullopt);
}

// A session of five minutes of two tracks, long enough that its export
// takes a while.
recording::SessionManifest long_session(const fs::path& folder) {
  std::vector<std::int16_t> samples(std::size_t{16000} * 300);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(2 * M_PI * 440.0 * double(i) / 16000)));
  }
  fs::create_directories(folder / "chunks/0001");
  EXPECT_TRUE(transcript::write_wav_file(folder / "chunks/0001/mic.wav", samples, 16000));
  EXPECT_TRUE(transcript::write_wav_file(folder / "chunks/0001/system.wav", samples, 16000));
  recording::SessionManifest manifest;
  manifest.session_id = "long";
  recording::ChunkManifest chunk;
  chunk.index = 1;
  chunk.mic_wav_relative = "chunks/0001/mic.wav";
  chunk.system_wav_relative = "chunks/0001/system.wav";
  manifest.chunks.push_back(chunk);
  return manifest;
}

std::optional<fs::path> export_temporary_in(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (parse_export_temporary_name(entry.path().filename().string())) return entry.path();
  }
  return std::nullopt;
}

// An export killed while it encodes leaves its temporary file; the sweep
// keeps it while it may be another machine's export at work, and removes
// it once it has been quiet that long.
TEST(ExportTemporaries, AnExportKilledWhileItEncodesLeavesAFileTheSweepRemoves) {
  tavik::testing::TempDir dir;
  const fs::path folder = dir.path() / "session";
  const auto manifest = long_session(folder);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)export_meeting_opus(folder, manifest, 24);
    ::_exit(0);
  }
  std::optional<fs::path> left;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!(left = export_temporary_in(folder)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(left) << "the export never started its file";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended before the kill";
  EXPECT_EQ(parse_export_temporary_name(left->filename().string())->pid, static_cast<std::uint32_t>(child));
  ASSERT_TRUE(fs::exists(*left));
  EXPECT_FALSE(fs::exists(folder / session_store::MEETING_AUDIO_FILE));

  const std::int64_t now = now_seconds();
  const auto fresh = remove_abandoned_export_temporaries(folder, now);
  EXPECT_TRUE(fresh.removed.empty());
  EXPECT_TRUE(fs::exists(*left));
  ASSERT_TRUE(fresh.look_again_at);
  const auto quiet = remove_abandoned_export_temporaries(folder, *fresh.look_again_at);
  EXPECT_EQ(quiet.removed, std::vector<fs::path>{*left});
  EXPECT_FALSE(fs::exists(*left));
  // The next export builds meeting.opus and leaves no temporary.
  ASSERT_TRUE(export_meeting_opus(folder, manifest, 24));
  EXPECT_FALSE(export_temporary_in(folder));
}

// This process's export that encodes while a sweep comes by (at a time
// when its file would count as quiet) keeps its file and ends well.
TEST(ExportTemporaries, ASweepNeverTakesTheFileOfAnExportOfThisProcess) {
  tavik::testing::TempDir dir;
  const fs::path folder = dir.path() / "session";
  const auto manifest = long_session(folder);
  auto exported = std::async(std::launch::async, [&] { return export_meeting_opus(folder, manifest, 24); });
  std::optional<fs::path> writing;
  while (!(writing = export_temporary_in(folder)) && exported.wait_for(1ms) != std::future_status::ready) {
  }
  const auto sweep = remove_abandoned_export_temporaries(folder, now_seconds() + 10 * EXPORT_TEMPORARY_QUIET_SECONDS);
  const auto result = exported.get();
  ASSERT_TRUE(writing) << "the export ended before its file was seen";
  EXPECT_TRUE(sweep.removed.empty());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(fs::is_regular_file(folder / session_store::MEETING_AUDIO_FILE));
}

}  // namespace
}  // namespace tavik::compress

// The temporary file of a meeting.opus export: it has the name every
// writer's temporary has, so the one sweep of leftover temporaries knows
// it; a sweep never takes the file of an export that runs in this process;
// an export killed with its process leaves a file the sweep removes once it
// is quiet; and the quit removes the file of an export it leaves unfinished.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "tavik/compress/meeting_export.h"
#include "tavik/session_store/leftover_temporaries.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/syncsafe/writer_temporary.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/transcript/wav_io.h"

namespace tavik::compress {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session_store::LEFTOVER_TEMPORARY_QUIET_SECONDS;
using session_store::TemporaryWalk;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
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

// The folder's leftover temporary, of either name the sweep knows.
std::optional<fs::path> export_temporary_in(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (session_store::leftover_temporary_pid(entry.path().filename().string())) return entry.path();
  }
  return std::nullopt;
}

// Runs an export in a child of this process: once its temporary appears,
// `then` runs on the child's main thread, which the export then outlives
// (a kill, or the quit). The child's exit status is 0 when the export was
// still at work, 3 when it ended first.
pid_t export_in_a_child(const fs::path& folder, const recording::SessionManifest& manifest, void (*then)()) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::atomic<bool> ended{false};
  std::thread exporting([&] {
    (void)export_meeting_opus(folder, manifest, 24);
    ended = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!export_temporary_in(folder) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  if (ended) ::_exit(3);
  then();
  ::_exit(0);
}

TEST(ExportTemporaries, AnExportWritesItsTemporaryUnderTheNameOfEveryWritersTemporary) {
  tavik::testing::TempDir dir;
  const fs::path folder = dir.path() / "session";
  const auto manifest = long_session(folder);
  auto exported = std::async(std::launch::async, [&] { return export_meeting_opus(folder, manifest, 24); });
  std::optional<fs::path> writing;
  while (!(writing = export_temporary_in(folder)) && exported.wait_for(1ms) != std::future_status::ready) {
  }
  ASSERT_TRUE(writing) << "the export ended before its file was seen";
  const std::string name = writing->filename().string();
  const std::string prefix = "meeting.opus.tmp." + std::to_string(::getpid()) + ".";
  EXPECT_TRUE(name.starts_with(prefix) && name.size() > prefix.size()) << name;
  EXPECT_TRUE(syncsafe::writer_temporary_held(*writing));
  ASSERT_TRUE(exported.get());
  EXPECT_FALSE(export_temporary_in(folder));
}

// An export killed while it encodes leaves its temporary file; the sweep
// keeps it while it may be another machine's export at work, and removes
// it once it has been quiet that long.
TEST(ExportTemporaries, AnExportKilledWhileItEncodesLeavesAFileTheSweepRemoves) {
  tavik::testing::TempDir dir;
  const fs::path folder = dir.path() / "session";
  const auto manifest = long_session(folder);
  const pid_t child = export_in_a_child(folder, manifest, [] { ::raise(SIGKILL); });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the export ended before the kill";
  const std::optional<fs::path> left = export_temporary_in(folder);
  ASSERT_TRUE(left) << "the killed export left no file";
  EXPECT_EQ(session_store::leftover_temporary_pid(left->filename().string()), static_cast<std::uint32_t>(child));
  EXPECT_FALSE(fs::exists(folder / session_store::MEETING_AUDIO_FILE));

  const std::int64_t now = now_seconds();
  const auto fresh = session_store::sweep_writer_temporaries(folder, TemporaryWalk::FolderOnly, now);
  EXPECT_TRUE(fresh.removed.empty());
  EXPECT_TRUE(fs::exists(*left));
  ASSERT_TRUE(fresh.look_again_at);
  const auto quiet = session_store::sweep_writer_temporaries(folder, TemporaryWalk::FolderOnly, *fresh.look_again_at);
  EXPECT_EQ(quiet.removed, std::vector<fs::path>{*left});
  EXPECT_FALSE(fs::exists(*left));
  // The next export builds meeting.opus and leaves no temporary.
  ASSERT_TRUE(export_meeting_opus(folder, manifest, 24));
  EXPECT_FALSE(export_temporary_in(folder));
}

// The program quits (the window closed, no kill) while an export encodes
// on another thread, as it does after a phone's re-upload: the quit
// removes the export's file, and an earlier meeting.opus stays whole.
TEST(ExportTemporaries, AQuitDuringAnExportLeavesNoTemporaryAndTheEarlierFile) {
  tavik::testing::TempDir dir;
  const fs::path folder = dir.path() / "session";
  const auto manifest = long_session(folder);
  ASSERT_TRUE(export_meeting_opus(folder, manifest, 24));
  const auto earlier = fs::file_size(folder / session_store::MEETING_AUDIO_FILE);
  const pid_t child = export_in_a_child(folder, manifest, [] { (void)syncsafe::remove_held_temporaries(); });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the export ended before the quit";
  EXPECT_EQ(export_temporary_in(folder), std::nullopt) << "the quit left the export's file";
  EXPECT_EQ(fs::file_size(folder / session_store::MEETING_AUDIO_FILE), earlier);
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
  const auto sweep = session_store::sweep_writer_temporaries(folder, TemporaryWalk::Below,
                                                             now_seconds() + 10 * LEFTOVER_TEMPORARY_QUIET_SECONDS);
  const auto result = exported.get();
  ASSERT_TRUE(writing) << "the export ended before its file was seen";
  EXPECT_TRUE(sweep.removed.empty());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_TRUE(fs::is_regular_file(folder / session_store::MEETING_AUDIO_FILE));
}

}  // namespace
}  // namespace tavik::compress

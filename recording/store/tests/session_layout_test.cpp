// Chunk folders, the store's error texts and the session meta lock.

#include "tavik/session_store/session_layout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "store_support.h"
#include "tavik/session_store/recording_error.h"

namespace tavik::session_store {
namespace {

namespace fs = std::filesystem;

using testing::StoreProfile;

TEST(ChunkFolders, IndexesArePaddedToFourDigitsAtLeast) {
  const fs::path folder = "/p/sessions/s";
  // Four digits is a minimum, not a limit: 10000 gets a fifth digit and nothing is cut off. From
  // there on folder names no longer sort as text in the order of their numbers, since "10000"
  // comes before "9999".
  for (const auto& [index, name] : std::vector<std::pair<std::uint32_t, std::string>>{
           {1, "0001"}, {12, "0012"}, {9999, "9999"}, {10000, "10000"}, {123456, "123456"}}) {
    EXPECT_EQ(chunk_folder_name(folder, index), folder / "chunks" / name);
  }
  // The relative form starts at the session folder and leaves that folder out.
  EXPECT_EQ(chunk_file_relative(1, MIC_WAV), "chunks/0001/mic.wav");
}

TEST(ChunkFolders, TheNextIndexFollowsTheLargestInMemoryAndItsFolderIsMade) {
  StoreProfile profile(true);
  SessionFolder session{.manifest = testing::new_manifest(), .folder = profile.session()};
  struct Case {
    std::vector<std::uint32_t> indexes;
    std::uint32_t expected;
  };
  // The cases cover an empty list, which starts at 1; an unsorted list, where 3, 1, 2 gives 4
  // because the largest index counts and not the last; the step to five digits; and the largest
  // 32-bit value, which stays as it is instead of wrapping round to 0.
  for (const Case& c :
       std::vector<Case>{{{}, 1},
                         {{3, 1, 2}, 4},
                         {{9999}, 10000},
                         {{std::numeric_limits<std::uint32_t>::max()}, std::numeric_limits<std::uint32_t>::max()}}) {
    // Chunks are changed only in the manifest held in memory and nothing is written back, so the
    // index must come from there and not from a manifest on disk.
    session.manifest.chunks.clear();
    for (std::uint32_t index : c.indexes) session.manifest.chunks.push_back(testing::chunk_entry(index, 0));
    auto next = next_chunk_folder(session);
    ASSERT_TRUE(next) << next.error().to_string();
    EXPECT_EQ(next->first, c.expected);
    EXPECT_EQ(next->second, chunk_folder_name(session.folder, c.expected));
    EXPECT_TRUE(fs::is_directory(next->second));
  }
  // A folder a crash left behind is reused.
  session.manifest.chunks.clear();
  // With the list empty the index is 1 again, and chunks/0001 is still there from the first case,
  // so an existing folder must not count as a failure.
  EXPECT_TRUE(next_chunk_folder(session));
}

TEST(ChunkFolders, AFolderThatCannotBeMadeIsAnIoErrorNamingIt) {
  StoreProfile profile(false);
  fs::create_directories(profile.session());
  // A plain file under the name "chunks" makes creating any folder beneath it fail, without
  // relying on access rights.
  testing::write_stored(profile.session() / "chunks", "a file where the folder should be");
  SessionFolder session{.manifest = testing::new_manifest(), .folder = profile.session()};
  auto next = next_chunk_folder(session);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind(), RecordingError::Kind::Io);
  // The error names the chunk folder that was wanted, chunks/0001, and not the "chunks" entry that
  // stands in its way.
  EXPECT_EQ(next.error().path(), chunk_folder_name(profile.session(), 1));
  EXPECT_TRUE(next.error().to_string().starts_with("io error at " + chunk_folder_name(profile.session(), 1).string()));
}

TEST(RecordingErrorText, EveryVariantShowsItsText) {
  const fs::path p = "/s/x";
  // The rows must stay in the order of the Kind enumerators, because the loop below also checks
  // each kind's number against its place. The io row, for example, is the seventh and must have
  // the value 6. A new kind needs its row at the matching place.
  const struct {
    RecordingError error;
    std::string text;
  } cases[] = {
      {RecordingError::invalid_state_transition("Stopped", "Paused"),
       "invalid state transition: \"Stopped\" -> \"Paused\""},
      {RecordingError::session_dir_exists(p), "session directory already exists: /s/x"},
      {RecordingError::session_dir_not_found(p), "session directory not found: /s/x"},
      {RecordingError::worker_gone(), "worker thread panicked or exited unexpectedly"},
      {RecordingError::audio_engine(audio_engine::AudioError::pipewire("control channel closed")),
       "audio-engine error: PipeWire: control channel closed"},
      {RecordingError::aec("bad frame"), "aec error: bad frame"},
      {RecordingError::io(p, base::IoError::from_os(ENOENT)),
       "io error at /s/x: No such file or directory (os error 2)"},
      {RecordingError::no_diarization_run(p), "no diarization run numbers the speakers of /s/x"},
      {RecordingError::json("expected value at line 1 column 1"),
       "manifest decode/encode error: expected value at line 1 column 1"},
      {RecordingError::wav(audio_engine::WavError::unsupported()),
       "wav reader/writer (wav) error: the WAV format of the file is not supported"},
      {RecordingError::wav_at({p, audio_engine::WavError::format("no RIFF tag found")}),
       "wav /s/x: malformed WAV file: no RIFF tag found"},
  };
  // A lone 0xE9 byte is not valid UTF-8. It comes out as the replacement character U+FFFD, whose
  // three bytes are EF BF BD, so the message remains valid UTF-8 whatever the path holds.
  EXPECT_EQ(RecordingError::session_dir_not_found("/s/caf\xE9").to_string(),
            "session directory not found: /s/caf\xEF\xBF\xBD");
  std::uint8_t number = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(static_cast<std::uint8_t>(c.error.kind()), number++) << c.text;
  }
}

TEST(SessionMetaLock, OrdersHoldersAcrossThreads) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const SessionMetaLock lock = lock_session_meta();
        EXPECT_TRUE(session_meta_lock_held());
        // The pre-increment yields the number of holders including this one. With the lock working
        // that is 1 each time; two threads inside together would raise it to 2.
        most = std::max(most.load(), ++inside);
        --inside;
      }
      // Other threads may well hold the lock at this moment, and the answer must still be false:
      // the question is about the calling thread, not about the lock as a whole.
      EXPECT_FALSE(session_meta_lock_held());
    });
  }
  // Destroying a jthread joins it, so every thread has ended before the highest count is read.
  threads.clear();
  EXPECT_EQ(most.load(), 1);
}

TEST(SessionMetaLockDeathTest, TakingItAgainOnTheSameThreadStopsTheProcess) {
  // In this style the child process runs the test program afresh up to the death statement,
  // instead of going on from a bare fork, which matters where other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const SessionMetaLock first = lock_session_meta();
        const SessionMetaLock second = lock_session_meta();
      },
      "");
}

}  // namespace
}  // namespace tavik::session_store

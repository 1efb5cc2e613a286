#include "tavik/live_pipeline/live_aec_wav.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "tavik/audio_engine/wav_reader.h"
#include "tavik/sealfile/path_lock.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/session_layout.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::live_pipeline {
namespace {

namespace fs = std::filesystem;

// A session folder with its chunk folders, in a sealed profile or plain.
struct Session {
  explicit Session(bool sealed) {
    if (sealed) profile.emplace();
    folder = (sealed ? profile->sessions() : dir.path()) / "s1";
    for (std::uint32_t chunk = 1; chunk <= 3; ++chunk) fs::create_directories(chunk_folder(chunk));
  }
  fs::path chunk_folder(std::uint32_t chunk) const { return session_store::chunk_folder_name(folder, chunk); }
  fs::path file(std::uint32_t chunk) const { return LiveAecWriter::chunk_file(folder, chunk); }

  tavik::testing::TempDir dir;
  std::optional<sealfile::testing::SealedProfile> profile;
  fs::path folder;
};

// Samples that say where they belong: value = 1 + (k mod 30000) for
// sample k of a run starting at `first`.
std::vector<std::int16_t> counting(std::size_t count, std::uint64_t first) {
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::int16_t>(1 + (first + i) % 30000);
  return out;
}

// Every sample a reader gets from the file (plain or sealed).
std::vector<std::int16_t> read_samples(const fs::path& path) {
  auto reader = audio_engine::open_wav_file(path);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().to_string());
  std::vector<std::int16_t> out;
  if (!reader) return out;
  EXPECT_EQ(reader->format().sample_rate, 16000U);
  EXPECT_EQ(reader->format().channels, 1U);
  while (true) {
    auto sample = reader->next_i16();
    EXPECT_TRUE(sample) << path;
    if (!sample || !*sample) break;
    out.push_back(**sample);
  }
  return out;
}

std::string first_four(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic(4, '\0');
  in.read(magic.data(), 4);
  return magic;
}

class LiveAecFile : public ::testing::TestWithParam<bool> {
 protected:
  Session m_session{GetParam()};
};

TEST_P(LiveAecFile, AppendsByChunkOffsetAndIsReopenedAfterAPause) {
  const fs::path three = m_session.file(3);
  std::vector<std::int16_t> expected;
  {
    LiveAecWriter writer(m_session.folder);
    // First write for chunk 3 at offset 0 creates its file.
    ASSERT_TRUE(writer.write_live_aec_samples(3, 0, counting(10000, 0)));
    ASSERT_TRUE(fs::exists(three));
    EXPECT_TRUE(sealfile::is_open_for_append(three));
    EXPECT_EQ(first_four(three), GetParam() ? "TSS1" : "RIFF");
    expected = counting(10000, 0);
    // A write 10000 samples past the end: zeros first.
    ASSERT_TRUE(writer.write_live_aec_samples(3, 20000, counting(5000, 20000)));
    expected.resize(20000, 0);
    const auto later = counting(5000, 20000);
    expected.insert(expected.end(), later.begin(), later.end());
    // A block that starts 10 samples before the end: only its samples
    // from the end on.
    ASSERT_TRUE(writer.write_live_aec_samples(3, 24990, counting(20, 24990)));
    const auto tail = counting(10, 25000);
    expected.insert(expected.end(), tail.begin(), tail.end());
    // A block wholly before the end writes nothing.
    ASSERT_TRUE(writer.write_live_aec_samples(3, 100, counting(50, 7)));
    EXPECT_EQ(writer.length_samples(), 25010U);
    EXPECT_TRUE(writer.dirty());
    ASSERT_TRUE(writer.flush_live_aec());
    EXPECT_FALSE(writer.dirty());

    // Readers see the flushed samples while the file grows: a plain file
    // all of them, a sealed one its complete 16384-byte segments.
    const auto growing = read_samples(three);
    const std::size_t visible = GetParam() ? 25010 * 2 / 16384 * 8192 : 25010;
    ASSERT_EQ(growing.size(), visible);
    EXPECT_TRUE(std::equal(growing.begin(), growing.end(), expected.begin()));

    // Rotation: the first write for chunk 2 closes chunk 3.
    ASSERT_TRUE(writer.write_live_aec_samples(2, 0, counting(3000, 0)));
    EXPECT_EQ(writer.open_chunk(), 2U);
    EXPECT_FALSE(sealfile::is_open_for_append(three));
    EXPECT_EQ(read_samples(three), expected);

    // Writes for chunk 3 again (after a pause closed the file): it is
    // reopened and extended, never rewritten.
    ASSERT_TRUE(writer.write_live_aec_samples(3, 25110, counting(700, 25110)));
    EXPECT_EQ(writer.open_chunk(), 3U);
    expected.resize(25110, 0);
    const auto resumed = counting(700, 25110);
    expected.insert(expected.end(), resumed.begin(), resumed.end());
  }  // dropping the writer closes the file
  EXPECT_FALSE(sealfile::is_open_for_append(three));
  EXPECT_EQ(read_samples(three), expected);
  EXPECT_EQ(read_samples(m_session.file(2)), counting(3000, 0));
}

TEST_P(LiveAecFile, RefusesAGapOfMoreThanThirtyMinutes) {
  LiveAecWriter writer(m_session.folder);
  ASSERT_TRUE(writer.write_live_aec_samples(1, 0, counting(2, 0)));
  const auto refused = writer.write_live_aec_samples(1, 2 + LIVE_AEC_MAX_GAP_SAMPLES + 1, counting(1, 0));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("offset 28800003 is 28800001 samples past the end"), std::string::npos)
      << refused.error().to_string();
  EXPECT_EQ(writer.length_samples(), 2U);
  if (!GetParam()) {
    // Exactly 30 minutes is bridged.
    ASSERT_TRUE(writer.write_live_aec_samples(1, 2 + LIVE_AEC_MAX_GAP_SAMPLES, counting(1, 5)));
    EXPECT_EQ(writer.length_samples(), 2 + LIVE_AEC_MAX_GAP_SAMPLES + 1);
  }
  writer.close_live_aec_chunk();
  EXPECT_FALSE(writer.is_open());
}

// The child writes blocks whose samples count up, flushing after each as
// the echo task does after every pump run, until it is killed.
[[noreturn]] void write_until_killed(const fs::path& folder) {
  LiveAecWriter writer(folder);
  for (std::uint64_t at = 0;; at += 320) {
    if (!writer.write_live_aec_samples(1, at, counting(320, at))) ::_exit(2);
    if (!writer.flush_live_aec()) ::_exit(3);
  }
}

TEST_P(LiveAecFile, ResumesAfterTheWriterIsKilledMidWrite) {
  const fs::path path = m_session.file(1);
  std::uint64_t written = 0;
  const auto size_now = [&] {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
  };
  for (int round = 0; round < 2; ++round) {
    // The second child first catches up with what is there, then adds to it.
    const std::uintmax_t wanted = size_now() + 150'000;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_killed(m_session.folder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && size_now() < wanted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

    // What a reader gets is whole: the counting samples up to the last
    // flush (plain) or the last complete segment (sealed).
    const auto left = read_samples(path);
    ASSERT_GT(left.size(), 16384U);
    EXPECT_EQ(left, counting(left.size(), 0));
    if (GetParam()) {
      EXPECT_EQ(left.size() % 8192, 0U);
    }

    // A new writer goes on where the reader's samples end.
    LiveAecWriter writer(m_session.folder);
    ASSERT_TRUE(writer.write_live_aec_samples(1, left.size(), counting(1000, left.size())));
    EXPECT_EQ(writer.length_samples(), left.size() + 1000);
    writer.close_live_aec_chunk();
    written = left.size() + 1000;
    EXPECT_EQ(read_samples(path), counting(written, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, LiveAecFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "sealed" : "plain"; });

TEST(LiveAecFilePlain, ResumesAfterTheDeclaredSamplesOfAPlainFile) {
  const Session session(false);
  // The header declares 320 data bytes; 80 more were written after the
  // last flush.
  std::vector<std::int16_t> held = counting(200, 0);
  {
    LiveAecWriter writer(session.folder);
    ASSERT_TRUE(writer.write_live_aec_samples(1, 0, std::span<const std::int16_t>(held).first(160)));
    ASSERT_TRUE(writer.flush_live_aec());
  }
  {
    std::ofstream out(session.file(1), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(held.data() + 160), 80);
  }
  ASSERT_EQ(fs::file_size(session.file(1)), 44U + 400U);
  LiveAecWriter writer(session.folder);
  ASSERT_TRUE(writer.write_live_aec_samples(1, 160, counting(10, 5000)));
  EXPECT_EQ(writer.length_samples(), 170U);
  writer.close_live_aec_chunk();
  auto expected = counting(160, 0);
  const auto appended = counting(10, 5000);
  expected.insert(expected.end(), appended.begin(), appended.end());
  EXPECT_EQ(read_samples(session.file(1)), expected);
  EXPECT_EQ(fs::file_size(session.file(1)), 44U + 340U);
}

TEST(LiveAecFilePlain, RefusesFilesOfAnotherKindAndRemakesAStub) {
  struct Case {
    std::string content;
    bool refused;
  };
  const Case cases[] = {
      {"TSR1 1\nnot audio at all, a sealed line file\n", true},
      {"plain text that is no wav file at all\n", true},
      {"RIFF", false},  // a stub shorter than a header is made anew
  };
  for (const Case& c : cases) {
    const Session session(false);
    {
      std::ofstream out(session.file(1), std::ios::binary);
      out << c.content;
    }
    LiveAecWriter writer(session.folder);
    const auto written = writer.write_live_aec_samples(1, 0, counting(10, 0));
    EXPECT_EQ(!written, c.refused) << c.content;
    if (c.refused) {
      EXPECT_EQ(written.error().to_string().find("not an appendable stream: " + session.file(1).string()) !=
                    std::string::npos,
                true)
          << written.error().to_string();
      EXPECT_FALSE(writer.is_open());
      EXPECT_FALSE(sealfile::is_open_for_append(session.file(1)));
      EXPECT_EQ(fs::file_size(session.file(1)), c.content.size());
    } else {
      writer.close_live_aec_chunk();
      EXPECT_EQ(read_samples(session.file(1)), counting(10, 0));
    }
  }
}

TEST(RemoveLiveAecWav, RemovesTheFileOfEveryChunkAndSkipsChunksWithout) {
  tavik::testing::CapturedLog log(base::LogLevel::Warn);
  const Session session(false);
  std::vector<recording::ChunkManifest> chunks(3);
  for (std::uint32_t i = 0; i < 3; ++i) chunks[i].index = i + 1;
  for (const std::uint32_t chunk : {1U, 3U}) {
    LiveAecWriter writer(session.folder);
    ASSERT_TRUE(writer.write_live_aec_samples(chunk, 0, counting(10, 0)));
  }
  std::ofstream(session.chunk_folder(1) / "mic.wav") << "kept";
  session_store::remove_live_aec_wav(session.folder, chunks);
  for (std::uint32_t chunk = 1; chunk <= 3; ++chunk) EXPECT_FALSE(fs::exists(session.file(chunk))) << chunk;
  EXPECT_TRUE(fs::exists(session.chunk_folder(1) / "mic.wav"));
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace tavik::live_pipeline

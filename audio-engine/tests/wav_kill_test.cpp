// A plain track file must stay a readable WAV file up to its last frame
// when the process dies mid-write, since a crash during a recording must
// not cost the chunk.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

#include "tavik/audio_engine/wav_frame_writer.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

// The child writes frames whose samples count up from 1, without end.
[[noreturn]] void write_until_killed(const std::filesystem::path& path) {
  auto writer = WavFrameWriter::create(WriterTarget::file(path), 16000);
  if (!writer) ::_exit(2);
  Frame frame;
  std::int16_t next = 1;
  for (;;) {
    for (auto& s : frame) {
      s = next;
      next = next == 30000 ? 1 : static_cast<std::int16_t>(next + 1);
    }
    if (!writer->write_frame(frame, 0)) ::_exit(3);
  }
}

TEST(WavKill, PlainFileIsReadableAfterTheWriterIsKilledMidWrite) {
  tavik::testing::TempDir dir;
  const auto path = dir / "mic.wav";
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_killed(path);

    // Let the child get well into the file, then kill it at an arbitrary
    // point of its write loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const std::uintmax_t wanted = 200'000 + static_cast<std::uintmax_t>(round) * 77'777;
    const auto size_now = [&] {
      std::error_code ec;
      const std::uintmax_t size = std::filesystem::file_size(path, ec);
      return ec ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < deadline && size_now() < wanted) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << status;

    const auto wav = testing::read_wav(path);
    ASSERT_TRUE(wav.has_value()) << "round " << round;
    // Samples are written in blocks of 16 KiB, each followed by the header
    // with its sizes: the kill costs at most the block being gathered.
    constexpr std::uintmax_t BLOCK = 16384;
    ASSERT_GE(wav->data_size, wanted - 44u - BLOCK);
    // Neither size field claims bytes the file does not hold (both are
    // rewritten together), and they trail the data by at most the block
    // written when the kill came.
    const std::uintmax_t on_disk = std::filesystem::file_size(path) - 44;
    EXPECT_EQ(wav->riff_size, 36u + wav->data_size);
    EXPECT_LE(wav->data_size, on_disk);
    EXPECT_LE(on_disk - wav->data_size, BLOCK + 8192u);
    // The first frame may be preceded by the few samples of silence that
    // align it with the moment the writer opened.
    std::size_t start = 0;
    while (start < wav->samples.size() && wav->samples[start] == 0) ++start;
    ASSERT_LT(start, 16000u);
    std::int16_t expected = 1;
    for (std::size_t i = start; i < wav->samples.size(); ++i) {
      ASSERT_EQ(wav->samples[i], expected) << "sample " << i;
      expected = expected == 30000 ? 1 : static_cast<std::int16_t>(expected + 1);
    }
  }
}

}  // namespace
}  // namespace tavik::audio_engine

// The frame path must not allocate: a capture thread that waits on the
// allocator can miss its device deadline. This test counts the calls to
// the global allocator while frames flow after a warm-up.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tavik/audio_engine/resampler16k.h"
#include "tavik/audio_engine/track_cells.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The replacement operators pair malloc with free by design; GCC cannot see
// that the two replacements belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavik::audio_engine {
namespace {

class AllocationCount {
 public:
  AllocationCount() {
    g_allocations = 0;
    g_counting = true;
  }
  ~AllocationCount() { g_counting = false; }
  std::uint64_t count() const { return g_allocations.load(); }
};

TEST(FramePath, ResamplingWritingCountingAndTappingAllocateNothingPerFrame) {
  tavik::testing::TempDir dir;
  TrackWriterSlot slot;
  FrameTap tap;
  std::atomic<std::uint64_t> stream_offset{0};
  ChunkCell chunk;
  TrackChunkStats stats;
  slot.writer.emplace(*WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000));
  chunk.index = 0;
  auto [sender, receiver] = make_frame_tap_channel(64);
  tap.sender.emplace(sender);

  Resampler16k resampler(48000, 2);
  std::vector<Frame> pending;
  std::vector<float> packet(480 * 2);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = 0.25f * static_cast<float>(i % 97) / 97.0f;
  std::uint64_t host_ns = system_capture_clock().counter_ns();
  CaptureFrame received;

  const auto run = [&](int packets) {
    for (int p = 0; p < packets; ++p) {
      resampler.push(packet, pending);
      deliver_capture_frames(pending, host_ns, slot, tap, stream_offset, chunk, stats);
      while (receiver.try_recv(received)) {
      }
    }
  };
  run(50);  // warm-up: the pending list reaches its working capacity
  std::uint64_t allocations = 0;
  {
    AllocationCount counter;
    run(500);  // five seconds of device packets
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(stats.samples.load(), 70'000u);
}

}  // namespace
}  // namespace tavik::audio_engine

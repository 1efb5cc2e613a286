/*
 * Runs capture streams on real threads against a fake back end and checks spawning, restarting,
 * stopping and error reports. spawn_capture_for_source calls the FakeBackend's spawner, whose
 * thread pushes frames into the shared cells until its stop flag is set or its source dies. A
 * restart reuses the handle, so the writer, the tap, the events sender and the mic mode carry over
 * from one thread to the next. The back end records what each spawn was given, and the tests
 * compare that after stopping the stream.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tavik/audio_engine/capture_stream.h"
#include "tavik/testing/temp_dir.h"
#include "test_support.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;

// A back end of test sources: a source whose node name starts with "bad"
// fails to open; any other delivers frames of value `id & 0x7fff` stamped
// on the system clock every 2 ms until stopped. "dies" sources fail after
// a few frames and report StreamDied.
struct FakeBackend {
  // Counts of threads started, threads now in their loop, and the highest number seen at once.
  // They are atomic because the capture threads update them while the test runs.
  std::atomic<int> spawned{0};
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::vector<std::optional<DeviceEventSender>> events_seen;
  std::vector<MicMode::Kind> modes_seen;
  std::mutex mutex;

  // The returned function and its threads keep a pointer to this back end, so it must outlive
  // every stream spawned from it. Arguments are recorded before the "bad" check, so a failed open
  // is recorded too but does not raise spawned.
  CaptureThreadSpawner spawner() {
    return [this](CaptureThreadArgs args) -> AudioResult<CaptureThreadHandle> {
      {
        std::lock_guard lock(mutex);
        events_seen.push_back(args.events);
        modes_seen.push_back(args.mic_mode.kind);
      }
      if (args.source.node_name.starts_with("bad")) {
        return std::unexpected(AudioError::source_not_found(std::string(track_text(args.track)) +
                                                            " id=" + std::to_string(args.source.id)));
      }
      ++spawned;
      // The thread works on its own copy of args, so it does not depend on the caller's arguments
      // after the spawn returns.
      return start_capture_thread(args.thread_name, [this, args]() -> AudioResult<void> {
        const int now = ++running;
        int seen = max_running.load();
        // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends
        // once the stored maximum is at least now.
        while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
        }
        std::vector<Frame> pending;
        pending.reserve(4);
        std::uint64_t host_ns = system_capture_clock().counter_ns();
        int frames = 0;
        AudioResult<void> result;
        while (!args.stop_flag->load()) {
          Frame f;
          // The mask keeps the id within the positive range of a 16-bit sample, so the value in
          // the file tells which source wrote it: 11 for id 11.
          f.fill(static_cast<std::int16_t>(args.source.id & 0x7fff));
          pending.push_back(f);
          deliver_capture_frames(pending, host_ns, *args.cells.writer_slot, *args.cells.frame_tap,
                                 *args.cells.stream_offset, *args.cells.chunk_cell, *args.cells.chunk_stats);
          if (args.source.node_name.starts_with("dies") && ++frames == 3) {
            result = std::unexpected(AudioError::pipewire("stream lost"));
            // The event goes out before the thread returns its error, so a receiver can learn of
            // the death before anyone joins. The break, rather than a return, lets the code below
            // the loop still lower running.
            if (args.events) args.events->send(device_events::StreamDied{args.track, result.error().to_string()});
            break;
          }
          std::this_thread::sleep_for(2ms);
        }
        --running;
        return result;
      });
    };
  }
};

CaptureSource source(std::string node, std::uint32_t id) {
  CaptureSource s;
  // The key copies node before the next line moves from it; swapping the two would leave the key
  // with a moved-from string.
  s.key = DeviceKey{node};
  s.node_name = std::move(node);
  s.description = s.node_name;
  s.id = id;
  return s;
}

TEST(CaptureStream, RestartKeepsTheWriterSoTheChunkFileContinues) {
  tavik::testing::TempDir dir;
  FakeBackend backend;
  auto chunk = std::make_shared<ChunkCell>();
  auto stats = std::make_shared<TrackChunkStats>();
  auto [events, events_rx] = make_device_event_channel();
  auto handle = spawn_capture_for_source(backend.spawner(), "tavik-wasapi-mic", source("mic-a", 11), Track::Mic, events,
                                         chunk, stats, MicMode::voice_processing(std::nullopt, nullptr));
  ASSERT_TRUE(handle.has_value());
  chunk->index = 0;
  // Puts the WAV writer into the slot while the first thread is already running, so frames
  // delivered before this point are not in the file.
  close_writers_on_rotate(*handle->writer_slot, *WavFrameWriter::create(WriterTarget::file(dir / "mic.wav"), 16000));
  const auto tap = handle->frame_tap;
  std::this_thread::sleep_for(30ms);

  // Only the source changes. The tap must be the same object afterwards, or whoever listens on it
  // would be cut off by the restart.
  ASSERT_TRUE(respawn_capture_for_source(*handle, source("mic-b", 22)).has_value());
  EXPECT_EQ(handle->source.node_name, "mic-b");
  EXPECT_EQ(handle->frame_tap, tap);
  std::this_thread::sleep_for(30ms);
  // The thread is stopped before the writer is closed, and the file is read only after that, so
  // nothing is still being written.
  ASSERT_TRUE(stop_capture_stream(*handle).has_value());
  close_chunk_writers(*handle->writer_slot);

  const auto wav = testing::read_wav(dir / "mic.wav");
  ASSERT_TRUE(wav.has_value());
  // Frames of both sources in one file, the first source's before the
  // second's.
  std::size_t first_b = wav->samples.size();
  // first_b starts at the sample count, meaning not found. A file with only 22s would give 0 for
  // both positions and fail the strict comparison below, so samples of both sources are needed.
  std::size_t last_a = 0;
  for (std::size_t i = 0; i < wav->samples.size(); ++i) {
    if (wav->samples[i] == 11) last_a = i;
    if (wav->samples[i] == 22 && first_b == wav->samples.size()) first_b = i;
  }
  ASSERT_LT(first_b, wav->samples.size());
  EXPECT_LT(last_a, first_b);
  EXPECT_EQ(stats->samples.load() % 320, 0u);
  EXPECT_GT(stats->samples.load(), 0u);
  // Never two threads on the track, and every thread got the spawn's
  // events sender and mic mode.
  EXPECT_EQ(backend.max_running.load(), 1);
  ASSERT_EQ(backend.events_seen.size(), 2u);
  for (const auto& e : backend.events_seen) EXPECT_TRUE(e.has_value());
  for (const auto m : backend.modes_seen) EXPECT_EQ(m, MicMode::Kind::VoiceProcessing);
}

// The old thread is already gone when the new source fails to open, so the handle holds no thread,
// yet it still names the old source "out". The same handle can then be restarted with a source
// that opens.
TEST(CaptureStream, FailedRestartLeavesNoThreadAndALaterRestartWorks) {
  FakeBackend backend;
  auto handle =
      spawn_capture_for_source(backend.spawner(), "tavik-wasapi-system", source("out", 5), Track::System, std::nullopt,
                               std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(), MicMode::raw());
  ASSERT_TRUE(handle.has_value());
  auto failed = respawn_capture_for_source(*handle, source("bad-out", 6));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "source not found: system id=6");
  EXPECT_FALSE(handle->thread.has_value());
  EXPECT_EQ(handle->source.node_name, "out");
  ASSERT_TRUE(respawn_capture_for_source(*handle, source("out2", 7)).has_value());
  EXPECT_TRUE(handle->thread.has_value());
  EXPECT_TRUE(stop_capture_stream(*handle).has_value());
}

TEST(CaptureStream, SpawnFailureReturnsTheBackEndError) {
  FakeBackend backend;
  auto handle =
      spawn_capture_for_source(backend.spawner(), "tavik-wasapi-mic", source("bad-mic", 9), Track::Mic, std::nullopt,
                               std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(), MicMode::raw());
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind(), AudioError::Kind::SourceNotFound);
}

TEST(CaptureStream, StreamThatDiesReportsOnTheEventsChannelAndJoinReturnsItsError) {
  FakeBackend backend;
  auto [events, events_rx] = make_device_event_channel();
  auto handle =
      spawn_capture_for_source(backend.spawner(), "tavik-wasapi-mic", source("dies", 1), Track::Mic, events,
                               std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(), MicMode::raw());
  ASSERT_TRUE(handle.has_value());
  // Waits for the event, which the thread sends after its third frame. The join below must then
  // return the same text as its error, even though the stream ended before the stop.
  const auto event = events_rx.recv();
  ASSERT_TRUE(event.has_value());
  const auto& died = std::get<device_events::StreamDied>(*event);
  EXPECT_EQ(died.track, Track::Mic);
  EXPECT_EQ(died.reason.text, "PipeWire: stream lost");
  auto joined = stop_capture_stream(*handle);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().to_string(), "PipeWire: stream lost");
}

// An exception that left a thread's function would end the whole program. Here it must instead
// come back from join as an error, worded with the name given to join.
TEST(CaptureThreadHandle, AbnormalEndIsReportedAsPanicked) {
  auto handle = start_capture_thread("tavik-test", []() -> AudioResult<void> { throw std::runtime_error("boom"); });
  auto joined = handle.join("system");
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message(), "system capture thread panicked");
}

}  // namespace
}  // namespace tavik::audio_engine

// A drive that fills in the middle of a recording, through the dispatcher:
// the chunk files refuse their frames and the safe writer refuses every
// write with "No space left on device", then the drive has room again.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "recording_commands_fixture.h"
#include "tavik/audio_engine/session_track_sink.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/finalize/pending_finalize.h"
#include "tavik/session_store/chunk_audio.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::recording_control {
namespace {

using namespace std::chrono_literals;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::make_speech;
using namespace fixtures;

base::IoError no_space() { return base::IoError::from_os(ENOSPC); }

// A chunk file on the drive that fills: it takes frames until the drive is
// full, then refuses them, and no new file can be made.
class FillingSink final : public audio_engine::TrackSink {
 public:
  FillingSink(std::unique_ptr<audio_engine::TrackSink> inner, const std::atomic<bool>& full)
      : m_inner(std::move(inner)), m_full(full) {}
  base::IoResult<void> append(std::span<const std::uint8_t> bytes) override {
    if (m_full.load()) return std::unexpected(no_space());
    return m_inner->append(bytes);
  }
  base::IoResult<void> after_frame() override { return m_inner->after_frame(); }
  std::uint64_t data_bytes() const override { return m_inner->data_bytes(); }
  base::IoResult<void> finish() override { return m_inner->finish(); }

 private:
  std::unique_ptr<audio_engine::TrackSink> m_inner;
  const std::atomic<bool>& m_full;
};

class FullDisk : public RecordingCommands {
 protected:
  void SetUp() override {
    make_control([this](RecordingServices& s) {
      s.tick_interval = 100ms;
      auto adjust = s.adjust_config;
      s.adjust_config = [this, adjust](recorder::RecorderConfig& config, const std::optional<LiveEngineChoice>& live) {
        if (adjust) adjust(config, live);
        config.capture.track_sink =
            [this](const std::filesystem::path& path) -> base::IoResult<std::unique_ptr<audio_engine::TrackSink>> {
          if (m_full.load()) return std::unexpected(no_space());
          auto inner = audio_engine::open_session_track_sink(path);
          if (!inner) return std::unexpected(std::move(inner).error());
          return std::make_unique<FillingSink>(std::move(*inner), m_full);
        };
      };
    });
  }

  json::Value snapshot() { return answer_value(call("recording_snapshot")); }

  std::atomic<bool> m_full{false};
};

TEST_F(FullDisk, TheRecordingPausesAtOnceKeepsWhatItWroteAndIsCompletedWhenAWriteSucceeds) {
  REQUIRE_PULSE_DAEMON();
  auto speech = feed_microphone(make_speech("The drive is about to fill up. Everything said so far is kept."));
  const std::string started = start(virtual_mic_id());
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  const std::string session_id = at(answer_value(started), "session_id").as_string();
  const std::filesystem::path folder = m_profile.sessions() / session_id;
  for (int i = 0; i < 300 && at(snapshot(), "recorded_ms").as_u64() < 1500; ++i) std::this_thread::sleep_for(20ms);
  const std::uint64_t before_full = at(snapshot(), "recorded_ms").as_u64();
  ASSERT_GE(before_full, 1500u);
  take_events();

  // The drive fills: chunk frames and every file write of the safe writer
  // are refused.
  syncsafe::ScopedFileFaults full_drive(
      [this](syncsafe::FileOp op, const std::filesystem::path&) {
        return m_full.load() && (op == syncsafe::FileOp::WriteCall || op == syncsafe::FileOp::Create) ? ENOSPC : 0;
      },
      [](std::uint64_t) {});
  m_full = true;

  // Reported at once through the audio warnings, and the recording pauses.
  std::vector<Event> seen;
  const auto has = [&](std::string_view name, std::string_view text) {
    return std::any_of(seen.begin(), seen.end(), [&](const Event& e) {
      return e.name == name && e.payload.find(text) != std::string::npos;
    });
  };
  for (int i = 0; i < 300 && !(has("audio-warning", "recording-write-failed") && has("recording:snapshot", "\"paused\"")); ++i) {
    std::this_thread::sleep_for(20ms);
    for (auto& e : take_events()) seen.push_back(std::move(e));
  }
  ASSERT_TRUE(has("audio-warning", R"({"kind":"recording-write-failed","track":)")) << "no write-failure warning";
  ASSERT_TRUE(has("recording:snapshot", R"("state":"paused")")) << "the recording did not pause";
  const json::Value paused = snapshot();
  EXPECT_EQ(at(paused, "state").as_string(), "paused") << "the real state, for the page";
  EXPECT_TRUE(at(paused, "clock_running_since_unix_ms").is_null());
  // The clock never goes back: every snapshot sent holds at least what was
  // recorded before the drive filled.
  for (const Event& e : seen) {
    if (e.name != "recording:snapshot") continue;
    EXPECT_GE(at(*json::read<json::Value>(e.payload), "recorded_ms").as_u64(), before_full) << e.payload;
  }

  // A second pause is refused as it should be; a resume cannot record and
  // leaves the recording paused, as it is.
  EXPECT_NE(call("pause_recording").find("invalid state transition"), std::string::npos);
  const std::string resumed = call("resume_recording");
  EXPECT_TRUE(resumed.starts_with("{\"err\":")) << resumed;
  EXPECT_EQ(at(snapshot(), "state").as_string(), "paused");

  // While the drive is full the chunk's end is not in manifest.json yet; it
  // gets there at the first write that succeeds.
  auto on_disk = session_store::read_manifest(folder);
  ASSERT_TRUE(on_disk) << on_disk.error().to_string();
  ASSERT_FALSE(on_disk->manifest.chunks.empty());
  EXPECT_FALSE(on_disk->manifest.chunks.front().audio_samples.has_value());
  m_full = false;
  for (int i = 0; i < 300; ++i) {
    on_disk = session_store::read_manifest(folder);
    if (on_disk && on_disk->manifest.chunks.front().audio_samples) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(on_disk && on_disk->manifest.chunks.front().audio_samples) << "the manifest was not completed";
  EXPECT_GT(*on_disk->manifest.chunks.front().audio_samples, 0u);
  ASSERT_FALSE(on_disk->manifest.recording_segments.empty());
  EXPECT_TRUE(on_disk->manifest.recording_segments.front().stopped_at_unix_seconds.has_value())
      << "the pause closed its segment";

  // Finish: the stop succeeds, and the chunk's audio reads back.
  const std::string stopped = call("stop_recording");
  EXPECT_TRUE(stopped.starts_with("{\"ok\":")) << stopped;
  const auto length = session_store::chunk_length(folder, on_disk->manifest.chunks.front());
  ASSERT_TRUE(length.has_value());
  EXPECT_GT(length->frames, 0u);
  finalize::remove_pending_finalize(session_id);
}

}  // namespace
}  // namespace tavik::recording_control

/*
 * Keeps a sound playing by spawning paplay again each time it ends, and listens on a source until
 * the sound arrives. The loop thread polls both its stop token and the player every 5 ms, so
 * dropping the feed also cuts a long file short.
 */
#include "tavik/audio_engine/testing/pulse_feed.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>

#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"
#include "tavik/audio_engine/wav_frame_writer.h"
#include "tavik/base/thread_name.h"

namespace tavik::audio_engine::testing {
namespace {

using namespace std::chrono_literals;

// Whether the player has ended (and been reaped).
bool ended(pid_t pid) {
  int status = 0;
  // A negative result, no such child, counts as ended too; otherwise the loop would poll it
  // forever.
  const pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || r < 0;
}

}  // namespace

PulseFeed::PulseFeed(std::string sink, std::filesystem::path file) {
  // The thread gets its own copies of the sink and path and shares the counter, so it never
  // touches the feed object.
  m_loop = base::start_named_thread(
      "tavik-test-feed", [sink = std::move(sink), file = std::move(file), plays = m_plays](std::stop_token stop) {
        const std::string device = "--device=" + sink;
        while (!stop.stop_requested()) {
          const pid_t player = spawn_program({"paplay", device, file.string()});
          if (player < 0) return;
          plays->fetch_add(1);
          while (!stop.stop_requested() && !ended(player)) std::this_thread::sleep_for(5ms);
          if (stop.stop_requested()) stop_program(player);
        }
      });
}

PulseFeed::~PulseFeed() {
  m_loop.request_stop();
  if (m_loop.joinable()) m_loop.join();
}

std::unique_ptr<PulseFeed> feed_microphone(const std::filesystem::path& file) {
  return std::make_unique<PulseFeed>(HEADSET, file);
}

std::unique_ptr<PulseFeed> feed_system(const std::filesystem::path& file) {
  return std::make_unique<PulseFeed>(SPEAKERS, file);
}

bool wait_until_heard(const CaptureSource& source, double peak, std::chrono::milliseconds limit) {
  // A peak of 0.1 gives 3276, compared with the absolute value of each sample.
  const auto threshold = static_cast<int>(peak * 32767.0);
  const auto give_up = std::chrono::steady_clock::now() + limit;
  do {
    auto buffer = std::make_shared<SharedSampleBuffer>();
    if (!open_preview_capture(source, 250ms, WriterTarget::shared(buffer))) {
      // `continue` in a do-while still evaluates the condition, so a source that never opens also
      // ends at the limit.
      std::this_thread::sleep_for(50ms);
      continue;
    }
    std::lock_guard lock(buffer->mutex);
    for (const std::int16_t sample : buffer->samples) {
      if (std::abs(static_cast<int>(sample)) >= threshold) return true;
    }
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

}  // namespace tavik::audio_engine::testing

#pragma once
// A continuous feed of sound into the test daemon (pulse_daemon.h): a
// player plays a file on one output, and is started again whenever it
// ends, until the feed is dropped. Played on "headset" the sound is what
// the virtual microphone hears; played on "speakers" it is the system
// audio.
//
// Thread contract: a feed belongs to one owner; its player loop runs on a
// thread of its own, which the destructor stops (the player is stopped by
// its process id) and joins.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tavik/audio_engine/capture_endpoints.h"

namespace tavik::audio_engine::testing {

class PulseFeed {
 public:
  PulseFeed(std::string sink, std::filesystem::path file);
  ~PulseFeed();
  PulseFeed(const PulseFeed&) = delete;
  PulseFeed& operator=(const PulseFeed&) = delete;

  // How many times a player was started so far.
  std::uint64_t plays() const { return m_plays->load(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> m_plays = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::jthread m_loop;
};

// Loops the file into the virtual microphone.
std::unique_ptr<PulseFeed> feed_microphone(const std::filesystem::path& file);
// Loops the file on the default output, the system audio.
std::unique_ptr<PulseFeed> feed_system(const std::filesystem::path& file);

// Listens to `source` a quarter of a second at a time until a sample
// reaches `peak` (a share of full scale): true once it does, false when
// `limit` passed first. A player started on a loaded machine may take
// seconds to sound; a test that measures what it plays starts after this.
bool wait_until_heard(const CaptureSource& source, double peak,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tavik::audio_engine::testing

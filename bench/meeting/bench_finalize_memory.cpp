// Resident memory around a finalize, in one process as the app holds it,
// on the generated base-size Whisper model (the shape and cost of
// ggml-base.en.bin, random weights), pinned to two processors:
//
//   idle            nothing recorded or finished yet, ggml's back ends
//                   registered as the app's start-up does (the meeting to
//                   finish was written by a child process, so its buffers
//                   never touched this one);
//   recording       the largest while the recorder records both tracks of
//                   the private PulseAudio test daemon into sealed chunks
//                   and the live captions of both tracks run through the
//                   live pipeline with one live Whisper engine, for
//                   TAVIK_BENCH_MEMORY_RECORD_SECONDS (default 60; 0 leaves
//                   it out);
//   after recording once both have stopped;
//   finalize peak   the peak (VmHWM, reset before it starts) while the
//                   finalize cascade finishes a twenty-minute meeting (four
//                   sealed five-minute chunks, speech on both tracks, echo
//                   cancellation and denoise on) as the app runs it, on a
//                   lowered background worker;
//   after finalize  right after the cascade returned, and 5 s later.
//
// TAVIK_BENCH_MEMORY_CHUNKS sets the meeting's five-minute chunks (4);
// TAVIK_BENCH_MEMORY_MAPS lists the mappings that hold the most at the end.
//
// Resident memory is VmRSS from /proc/self/status. The goal: back within
// 10 % of the idle figure after the finalize. The process bounds its heap
// as the app does at start-up (platform/heap_release.h). It holds no
// window or web page, whose memory the app's idle figure holds besides, so
// the goal is harder here; what a finalize leaves resident shows here as
// it does in the app.

#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "bench_inputs.h"
#include "caption_run.h"
#include "meeting_speech.h"
#include "profile_finalize.h"
#include "sealed_meeting.h"
#include "spoken_input.h"
#include "test_daemon_recording.h"
#include "tavik/audio_engine/testing/pulse_daemon.h"
#include "tavik/testing/process_status.h"
#include "tavik/finalize/background_jobs.h"
#include "tavik/finalize/finalize_cascade.h"
#include "tavik/finalize/finalize_progress.h"
#include "tavik/platform/heap_release.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/recorder/recorder.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/testing/pinned_cpus.h"

namespace {

using namespace tavik;
namespace pulse = tavik::audio_engine::testing;
using Clock = std::chrono::steady_clock;

// Four five-minute chunks; TAVIK_BENCH_MEMORY_CHUNKS sets another count,
// for a quicker look.
std::uint32_t chunk_count() {
  const char* text = std::getenv("TAVIK_BENCH_MEMORY_CHUNKS");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > 0 ? static_cast<std::uint32_t>(std::min(asked, 24)) : 4u;
}

using bench::MEETING_SPEECH;

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
using tavik::testing::status_mb;

// Starts the peak over from the memory resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The largest resident figure while it runs, sampled every 100 ms.
class RssSampler {
 public:
  RssSampler()
      : m_thread([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const double now = status_mb("VmRSS");
            double seen = m_largest.load();
            while (now > seen && !m_largest.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  double largest() const { return m_largest.load(); }

 private:
  std::atomic<double> m_largest{0};
  std::jthread m_thread;
};

// With TAVIK_BENCH_MEMORY_MAPS set, the mappings that hold the most
// resident memory, for a closer look at what stays.
void print_largest_mappings() {
  if (std::getenv("TAVIK_BENCH_MEMORY_MAPS") == nullptr) return;
  std::ifstream smaps("/proc/self/smaps");
  std::vector<std::pair<double, std::string>> mappings;
  std::string name;
  for (std::string line; std::getline(smaps, line);) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find(':') > 8) {
      name = line;
    } else if (line.rfind("Rss:", 0) == 0) {
      const double mb = std::strtod(line.c_str() + 4, nullptr) / 1024.0;
      if (mb >= 1.0) mappings.emplace_back(mb, name);
    }
  }
  const struct mallinfo2 heap = ::mallinfo2();
  std::printf("  heap: %.1f MB in use, %.1f MB free in the arenas, %.1f MB mapped apart\n",
              static_cast<double>(heap.uordblks) / 1048576.0, static_cast<double>(heap.fordblks) / 1048576.0,
              static_cast<double>(heap.hblkhd) / 1048576.0);
  std::sort(mappings.rbegin(), mappings.rend());
  for (std::size_t i = 0; i < std::min<std::size_t>(mappings.size(), 25); ++i) {
    std::printf("  %7.1f MB  %s\n", mappings[i].first, mappings[i].second.c_str());
  }
}

// 0 leaves the recording out.
int record_seconds() {
  const char* value = std::getenv("TAVIK_BENCH_MEMORY_RECORD_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 60;
  return seconds == 0 ? 0 : std::clamp(seconds, 10, 3600);
}

// The recorder on the test daemon's two tracks and the live captions of
// both tracks, for `seconds`; the largest resident figure meanwhile.
double record(const sealfile::testing::SealedProfile& profile, int seconds) {
  if (const std::string failure = pulse::start_pulse_daemon(); !failure.empty()) {
    throw std::runtime_error("PulseAudio test daemon: " + failure);
  }
  const std::vector<float> mic_audio = bench::spoken_input("microphone speech", MEETING_SPEECH, seconds * 1000);
  const std::vector<float> system_audio = bench::spoken_input("system speech", MEETING_SPEECH, seconds * 1000, "en+f3");
  const auto feeds = bench::play_into_test_daemon(MEETING_SPEECH, bench::MEETING_REPLY);
  RssSampler sampler;
  auto recorder = recorder::start_recorder(bench::test_daemon_recorder_config(profile.sessions() / "recorded"));
  if (!recorder) throw std::runtime_error("recorder: " + recorder.error().to_string());
  std::jthread rotation([&recorder](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      (void)recorder::rotate_chunk_if_due(**recorder);
    }
  });
  // The live captions, fed in real time for as long as the recording runs;
  // one live Whisper engine with the thread count the app picks on two
  // processors.
  const bench_live::CaptionRun captions =
      bench_live::record_two_tracks(bench::whisper_model(), 1, mic_audio, system_audio);
  rotation.request_stop();
  rotation.join();
  (void)recorder::stop_recorder(std::move(*recorder), true);
  pulse::stop_pulse_daemon();
  if (!captions.error.empty()) throw std::runtime_error("live captions: " + captions.error);
  return sampler.largest();
}

struct FinalizeFigures {
  double seconds = 0;
  double peak = 0;
};

FinalizeFigures finalize_meeting(const sealfile::testing::SealedProfile& profile) {
  const finalize::FinalizeContext context = bench::profile_finalize_context(profile);
  finalize::FinalizeRequest request;
  request.session_id = "bench";
  finalize::SilentProgressSink sink;
  reset_peak();
  const auto start = Clock::now();
  auto outcome = finalize::run_background_job([&] { return finalize::finalize_session(context, request, sink); });
  if (!outcome) throw std::runtime_error("finalize: " + outcome.error().display());
  return {std::chrono::duration<double>(Clock::now() - start).count(), status_mb("VmHWM")};
}

int run() {
  // As the app does at start-up.
  platform::bound_free_heap();
  (void)bench::whisper_model();
  sealfile::testing::SealedProfile profile;
  std::filesystem::create_directories(profile.path() / "models");
  std::filesystem::create_symlink(bench::whisper_model(), profile.path() / "models" / "ggml-base.en.bin");
  std::fflush(stdout);
  const pid_t writer = ::fork();
  if (writer < 0) return 1;
  if (writer == 0) {
    int code = 0;
    try {
      bench::write_sealed_meeting(profile.sessions() / "bench",
                                  bench::meeting_tracks(bench::spoken_input("meeting speech 60 s", MEETING_SPEECH, 60'000), chunk_count()));
    } catch (const std::exception& error) {
      std::printf("meeting: %s\n", error.what());
      code = 1;
    }
    std::fflush(stdout);
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(writer, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;

  const tavik::testing::PinnedCpus pinned(2);
  // The app's start-up banner names Whisper's device, which registers
  // ggml's back ends and loads the Vulkan drivers: part of its idle figure.
  (void)providers_local::whisper_device_name();
  const double idle = status_mb("VmRSS");
  const double idle_anon = status_mb("RssAnon");
  const double idle_file = status_mb("RssFile");
  const int seconds = record_seconds();
  const double recording = seconds > 0 ? record(profile, seconds) : idle;
  const double after_recording = status_mb("VmRSS");
  const FinalizeFigures finalized = finalize_meeting(profile);
  const double after = status_mb("VmRSS");
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double settled = status_mb("VmRSS");
  print_largest_mappings();
  const double goal = 1.1 * idle;
  // What stays, by kind: the heap and stacks, and the pages of the
  // libraries' files the work ran through.
  std::printf("idle: %.0f MB anonymous, %.0f MB of files; 5 s after the finalize: %.0f MB anonymous, %.0f MB of files\n",
              idle_anon, idle_file, status_mb("RssAnon"), status_mb("RssFile"));
  std::printf(
      "FinalizeMemory20Min (2 processors): resident MB: idle %.0f, recording %.0f (%d s of both tracks with live "
      "captions), after recording %.0f, finalize peak %.0f (%.0f s), after finalize %.0f, 5 s later %.0f: "
      "%+.0f MB over idle (%.0f %%; goal <= 10 %%: %s)\n",
      idle, recording, seconds, after_recording, finalized.peak, finalized.seconds, after, settled, settled - idle,
      100 * (settled - idle) / idle, settled <= goal ? "met" : "missed");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (const std::exception& error) {
    std::printf("FinalizeMemory20Min: %s\n", error.what());
    return 1;
  }
}

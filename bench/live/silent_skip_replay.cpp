// Whether skipping a due decode of a track whose new audio is silence
// changes the live Whisper captions: each conversation of a table is
// replayed through one engine's two sessions (shared model, decode lock
// and hop controller) on a virtual clock, so that every run decodes the
// same windows at the same moments and only the experiment's switch
// differs. Frames go in 20 ms at a time, the microphone's first; a session
// that decodes holds the clock for the decode's modelled cost (40 ms and
// 70 ms per second of window, near the measured runs on two cores), and
// the audio that arrives meanwhile queues for both tracks. Whisper itself
// runs for real on the generated model, so the decodes disagree as they do
// in the caption-delay benchmark.
//
// Each mode is compared with the switch off: finals with the same track,
// words and word times, sent at the same virtual moment; finals sent
// later or earlier; finals only one run has. A replay with the switch off
// twice shows the replay itself repeats exactly.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "caption_timing.h"
#include "conversation_audio.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"

// Named, so that a unity build keeps its names apart from the other files'.
namespace silent_skip_replay {
namespace {

using namespace tavik::bench_live;
namespace local = tavik::providers_local;
using local::SilentDecodeSkip;

constexpr std::int64_t REPLAY_MS = 120'000;
constexpr std::size_t FRAME_SAMPLES = 320;
constexpr float ROOM_NOISE = 0.0005f;  // as conversation_audio's quiet room

const char* const MIC_TEXT =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan. "
    "The budget is mostly unchanged. Travel costs went up a little. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. ";
const char* const SYSTEM_TEXT =
    "Thanks, that sounds reasonable to me. I have two questions about the hiring plan. "
    "Do we already have a budget line for the designer? And who will interview the engineers? "
    "On the launch, our customers asked whether the beta will include the reporting feature. ";

const std::filesystem::path& model_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) tavik::providers_local_testing::generate_whisper_model(target, "base");
    return target;
  }();
  return path;
}

// Turns of `length` ms separated by `gap` ms (negative: talking over each
// other), alternating sides unless `one_side`.
Conversation turns_of(std::int64_t total_ms, std::pair<int, int> length, std::pair<int, int> gap, bool one_side,
                      unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> lengths(length.first, length.second);
  std::uniform_int_distribution<int> gaps(gap.first, gap.second);
  Conversation out;
  const auto samples = static_cast<std::size_t>(total_ms) * 16;
  out.mic.assign(samples, 0.0f);
  out.system.assign(samples, 0.0f);
  std::int64_t at = 0;
  for (int turn = 0; at < total_ms; ++turn) {
    const int track = one_side ? 0 : turn % 2;
    const std::int64_t end = std::min(total_ms, at + lengths(random));
    const std::vector<float> voice = tavik::providers_local_testing::spoken(
        std::string(track == 0 ? MIC_TEXT : SYSTEM_TEXT) + (track == 0 ? MIC_TEXT : SYSTEM_TEXT),
        static_cast<int>(end - at), track == 0 ? std::string() : std::string("en+f3"));
    std::vector<float>& into = track == 0 ? out.mic : out.system;
    const auto first = static_cast<std::size_t>(at) * 16;
    for (std::size_t i = 0; i < voice.size() && first + i < into.size(); ++i) into[first + i] = voice[i];
    out.turns.push_back({track, at, end});
    if (end == total_ms) break;
    at = std::max<std::int64_t>(0, end + gaps(random));
  }
  std::minstd_rand noise(seed);
  std::uniform_real_distribution<float> hiss(-ROOM_NOISE, ROOM_NOISE);
  for (std::vector<float>* track : {&out.mic, &out.system}) {
    for (float& sample : *track) sample = std::clamp(sample + hiss(noise), -1.0f, 1.0f);
  }
  return out;
}

struct Recorded {
  const char* name;
  Conversation (*make)();
};

const Recorded CONVERSATIONS[] = {
    {"taking turns (the caption benchmark's)",
     [] { return taking_turns(REPLAY_MS, MIC_TEXT, SYSTEM_TEXT); }},
    {"talking over each other (4 to 8 s turns, 1 to 3 s overlaps)",
     [] { return turns_of(REPLAY_MS, {4000, 8000}, {-3000, -1000}, false, 3); }},
    {"long silences (3 to 6 s turns, 6 to 15 s apart)",
     [] { return turns_of(REPLAY_MS, {3000, 6000}, {6000, 15000}, false, 5); }},
    {"the system track never speaks", [] { return turns_of(REPLAY_MS, {5000, 15000}, {300, 3000}, true, 9); }},
};

class VirtualClock {
 public:
  local::LiveClock clock() const {
    return [ms = m_ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  std::int64_t now() const { return m_ms->load(); }
  void advance(std::int64_t by) const { m_ms->fetch_add(by); }
  void at_least(std::int64_t ms) const {
    std::int64_t seen = m_ms->load();
    while (seen < ms && !m_ms->compare_exchange_weak(seen, ms)) {
    }
  }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> m_ms = std::make_shared<std::atomic<std::int64_t>>(0);
};

// A track's frames, handed over by the replay; it knows when its session
// waits for more with nothing queued.
class ReplayFeed {
 public:
  void push(std::vector<std::int16_t> frame) {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->queue.push_back(std::move(frame));
    }
    m_state->changed.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(m_state->mutex);
      m_state->closed = true;
    }
    m_state->changed.notify_all();
  }
  void wait_idle() const {
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait(lock, [&] { return m_state->waiting && m_state->queue.empty(); });
  }
  std::int64_t delivered_ms() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::int64_t>(m_state->delivered / 16);
  }
  std::unique_ptr<local::LiveFrameReceiver> receiver() const { return std::make_unique<Receiver>(m_state); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::int16_t>> queue;
    bool closed = false;
    bool waiting = false;
    std::size_t delivered = 0;
  };
  struct Receiver final : local::LiveFrameReceiver {
    explicit Receiver(std::shared_ptr<State> state) : state(std::move(state)) {}
    std::optional<std::vector<std::int16_t>> recv() override {
      std::unique_lock lock(state->mutex);
      state->waiting = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return !state->queue.empty() || state->closed; });
      state->waiting = false;
      return take();
    }
    std::optional<std::vector<std::int16_t>> try_recv() override {
      std::lock_guard lock(state->mutex);
      return take();
    }
    bool stop_requested() const override { return false; }
    std::optional<std::vector<std::int16_t>> take() {
      if (state->queue.empty()) return std::nullopt;
      auto frame = std::move(state->queue.front());
      state->queue.pop_front();
      state->delivered += frame.size();
      return frame;
    }
    std::shared_ptr<State> state;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct SentFinal {
  tavik::transcript::Segment segment;
  std::int64_t sent_ms = 0;   // virtual clock
  std::int64_t heard_ms = 0;  // the track's stream position when it was sent
};

struct TrackRecord {
  std::vector<SentFinal> finals;
  std::vector<std::int64_t> decodes;  // window ends of the decodes that ran
};

class ReplayEvents final : public local::LiveEventSender {
 public:
  ReplayEvents(const VirtualClock& clock, const ReplayFeed& feed, TrackRecord& record)
      : m_clock(clock), m_feed(feed), m_record(record) {}
  bool send(local::LiveEvent event) override {
    if (const auto* final = std::get_if<local::LiveEvent::Final>(&event.value)) {
      m_record.finals.push_back({final->segment, m_clock.now(), m_feed.delivered_ms()});
    }
    return true;
  }
  bool try_send(local::LiveEvent event) override { return send(std::move(event)); }

 private:
  const VirtualClock& m_clock;
  const ReplayFeed& m_feed;
  TrackRecord& m_record;
};

// The real Whisper run, costing its modelled time on the virtual clock.
class CostedRunner final : public local::LiveSegmentRunner {
 public:
  CostedRunner(std::shared_ptr<const local::LiveSegmentRunner> inner, VirtualClock clock)
      : m_inner(std::move(inner)), m_clock(std::move(clock)) {}
  std::expected<std::vector<local::TimedSegment>, std::string> run_segments(
      std::span<const float> samples, const local::DecodeAbort& abort, local::DecodePhases* phases) const override {
    auto out = m_inner->run_segments(samples, abort, phases);
    m_clock.advance(40 + static_cast<std::int64_t>(samples.size()) * 70 / 16000);
    return out;
  }

 private:
  std::shared_ptr<const local::LiveSegmentRunner> m_inner;
  VirtualClock m_clock;
};

thread_local int replay_track = 0;

struct Replay {
  TrackRecord tracks[2];
  std::string error;
};

Replay replay(const std::shared_ptr<const local::LiveSegmentRunner>& whisper, const Conversation& conversation,
              SilentDecodeSkip skip) {
  Replay out;
  VirtualClock clock;
  auto runner = std::make_shared<CostedRunner>(whisper, clock);
  local::LiveWhisperEngine engine(
      "whisper (cpu)", 30'000,
      [runner]() -> std::expected<std::shared_ptr<const local::LiveSegmentRunner>, std::string> { return runner; },
      clock.clock());
  engine.with_silent_decode_skip(skip).with_decode_observer([&](const local::LiveDecodeTiming& timing) {
    out.tracks[replay_track].decodes.push_back(timing.window_end_ms);
  });
  ReplayFeed feeds[2];
  std::vector<std::jthread> sessions;
  for (int track = 0; track < 2; ++track) {
    sessions.emplace_back([&, track] {
      replay_track = track;
      auto events = std::make_unique<ReplayEvents>(clock, feeds[track], out.tracks[track]);
      auto result = engine.start(16000, feeds[track].receiver(), std::move(events))->run();
      if (!result) out.error = result.error();
    });
  }
  const std::vector<float>* audio[2] = {&conversation.mic, &conversation.system};
  const std::size_t samples = std::min(conversation.mic.size(), conversation.system.size());
  std::size_t next[2] = {0, 0};
  for (auto& feed : feeds) feed.wait_idle();
  while (next[0] < samples || next[1] < samples) {
    // The next frame is whole at its end; what a decode's time let in
    // meanwhile is queued at once.
    clock.at_least(static_cast<std::int64_t>(std::min(next[0], next[1]) + FRAME_SAMPLES) / 16);
    for (int track = 0; track < 2; ++track) {
      while (next[track] < samples && static_cast<std::int64_t>(next[track] + FRAME_SAMPLES) / 16 <= clock.now()) {
        std::vector<std::int16_t> frame;
        for (std::size_t i = next[track]; i < std::min(samples, next[track] + FRAME_SAMPLES); ++i) {
          frame.push_back(static_cast<std::int16_t>(std::clamp((*audio[track])[i], -1.0f, 1.0f) * 32767.0f));
        }
        feeds[track].push(std::move(frame));
        next[track] += FRAME_SAMPLES;
      }
      feeds[track].wait_idle();
    }
  }
  // One after the other, so that the last decodes run in a fixed order.
  for (int track = 0; track < 2; ++track) {
    feeds[track].close();
    sessions[static_cast<std::size_t>(track)].join();
  }
  return out;
}

std::string words_key(const tavik::transcript::Segment& s) {
  std::string key = fmt::format("{}|{}|{}", s.text, s.start_ms, s.end_ms);
  for (const auto& w : s.words) key += fmt::format("|{}:{}", w.start_ms, w.end_ms);
  return key;
}

struct Comparison {
  std::size_t base = 0, other = 0;  // finals
  std::size_t same = 0;             // same words and times, sent at the same moment
  std::size_t moved = 0;            // same words and times, sent at another moment
  std::vector<double> moved_ms;     // |difference| of the moved
  std::size_t only_base = 0, only_other = 0;
  std::size_t base_words = 0, other_words = 0, only_base_words = 0, only_other_words = 0;
  std::size_t ran_base = 0, ran_other = 0;
  // Of the finals only the experiment sent: why their decode settled other
  // words than the same moment's decode without it.
  std::size_t other_pair = 0;     // the decode it agreed with differs (one was skipped between)
  std::size_t moved_decode = 0;   // no decode without it at that moment
  std::size_t same_pair = 0;      // same two decodes, other window (an earlier cut differed)
  std::optional<std::int64_t> first_difference_ms;
};

// The last decode of `decodes` before `at`, if any.
std::optional<std::int64_t> decode_before(const std::vector<std::int64_t>& decodes, std::int64_t at) {
  std::optional<std::int64_t> out;
  for (const std::int64_t d : decodes) {
    if (d < at) out = d;
  }
  return out;
}

Comparison compare(const Replay& base, const Replay& other) {
  Comparison c;
  for (int track = 0; track < 2; ++track) {
    const TrackRecord& b = base.tracks[track];
    const TrackRecord& o = other.tracks[track];
    c.ran_base += b.decodes.size();
    c.ran_other += o.decodes.size();
    std::multimap<std::string, const SentFinal*> unmatched;
    for (const SentFinal& f : b.finals) {
      unmatched.emplace(words_key(f.segment), &f);
      c.base_words += f.segment.words.size();
    }
    c.base += b.finals.size();
    c.other += o.finals.size();
    for (const SentFinal& f : o.finals) {
      c.other_words += f.segment.words.size();
      const auto match = unmatched.find(words_key(f.segment));
      if (match != unmatched.end()) {
        if (match->second->sent_ms == f.sent_ms) {
          ++c.same;
        } else {
          ++c.moved;
          c.moved_ms.push_back(static_cast<double>(std::abs(match->second->sent_ms - f.sent_ms)));
        }
        unmatched.erase(match);
        continue;
      }
      ++c.only_other;
      c.only_other_words += f.segment.words.size();
      if (!c.first_difference_ms || f.segment.start_ms < *c.first_difference_ms) {
        c.first_difference_ms = f.segment.start_ms;
      }
      const bool base_decoded = std::find(b.decodes.begin(), b.decodes.end(), f.heard_ms) != b.decodes.end();
      if (!base_decoded) {
        ++c.moved_decode;
      } else if (decode_before(b.decodes, f.heard_ms) != decode_before(o.decodes, f.heard_ms)) {
        ++c.other_pair;
      } else {
        ++c.same_pair;
      }
    }
    c.only_base += unmatched.size();
    for (const auto& [key, f] : unmatched) {
      c.only_base_words += f->segment.words.size();
      if (!c.first_difference_ms || f->segment.start_ms < *c.first_difference_ms) {
        c.first_difference_ms = f->segment.start_ms;
      }
    }
  }
  return c;
}

const char* mode_name(SilentDecodeSkip skip) {
  switch (skip) {
    case SilentDecodeSkip::Never: return "switch off again";
    case SilentDecodeSkip::WhenSilent: return "skip when the new audio is silent";
    case SilentDecodeSkip::WhenSilentAndSettled: return "skip when silent and nothing open";
  }
  return "";
}

void SilentDecodeSkipReplay(benchmark::State& state) {
  const Recorded& recorded = CONVERSATIONS[static_cast<std::size_t>(state.range(0))];
  const Conversation conversation = recorded.make();
  // One thread: a graph's result then cannot depend on how many threads
  // the machine's load let it have.
  auto loaded = local::live_whisper_model_loader({model_path(), 1, std::nullopt, "en"})();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  std::string out = fmt::format("{}, {} s, {} turns (microphone {} s, system {} s of speech):\n", recorded.name,
                                REPLAY_MS / 1000, conversation.turns.size(), speech_ms_of(conversation, 0) / 1000,
                                speech_ms_of(conversation, 1) / 1000);
  for (auto _ : state) {
    const Replay base = replay(*loaded, conversation, SilentDecodeSkip::Never);
    if (!base.error.empty()) {
      state.SkipWithError(base.error.c_str());
      return;
    }
    for (const SilentDecodeSkip skip :
         {SilentDecodeSkip::Never, SilentDecodeSkip::WhenSilent, SilentDecodeSkip::WhenSilentAndSettled}) {
      const Comparison c = compare(base, replay(*loaded, conversation, skip));
      out += fmt::format(
          "  {:<36} decodes {:>3} of {:>3}; finals {:>3} against {:>3}: {:>3} identical, {:>3} same words sent "
          "at another moment (p50 {:.0f} ms, max {:.0f} ms), {:>3} only without ({} words of {}), {:>3} only with "
          "({} words of {}); of those: {} agreed with another decode, {} from a decode the run without "
          "had not at that moment, {} from the same two decodes; first difference at {} ms\n",
          mode_name(skip), c.ran_other, c.ran_base, c.other, c.base, c.same, c.moved, percentile(c.moved_ms, 0.5),
          c.moved_ms.empty() ? 0.0 : *std::max_element(c.moved_ms.begin(), c.moved_ms.end()), c.only_base,
          c.only_base_words, c.base_words, c.only_other, c.only_other_words,
          c.other_words, c.other_pair, c.moved_decode, c.same_pair,
          c.first_difference_ms ? fmt::format("{}", *c.first_difference_ms) : std::string("none"));
      const std::string prefix = skip == SilentDecodeSkip::Never           ? "again_"
                                 : skip == SilentDecodeSkip::WhenSilent    ? "silent_"
                                                                           : "settled_";
      state.counters[prefix + "decodes"] = static_cast<double>(c.ran_other);
      state.counters[prefix + "identical"] = static_cast<double>(c.same);
      state.counters[prefix + "differ"] = static_cast<double>(c.base - c.same);
    }
    state.counters["base_decodes"] = static_cast<double>(base.tracks[0].decodes.size() + base.tracks[1].decodes.size());
    state.counters["base_finals"] = static_cast<double>(base.tracks[0].finals.size() + base.tracks[1].finals.size());
  }
  std::fputs(out.c_str(), stdout);
}
BENCHMARK(SilentDecodeSkipReplay)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace silent_skip_replay

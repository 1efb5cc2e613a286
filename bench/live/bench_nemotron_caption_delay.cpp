// Caption delay of the streaming recogniser's live path while both tracks
// record: a minute of speech on the microphone and a minute of other
// speech on the system track, sentence by sentence with pauses between
// them (so that utterances end as they do in speech), both speaking at
// once, fed in real time as capture delivers it, each through its track's
// realtime task, its own recogniser session (the real one: intake cycles,
// 560 ms windows, the encoder cache, utterances) and its consumer to the
// page's channel, on the generated recogniser of the real model's size and
// cost (tests/fixtures/nemotron_models.py --size base: random weights, its
// words follow the loudness of the audio, one per loud 80 ms frame), the
// process pinned to 2 and to 4 of the processors it may use. A case whose
// processors the process may not have is skipped, not run on fewer.
//
// The delay of a caption is the time from the moment the audio up to its
// last word's end was fed to the moment the caption reached the page's
// channel. Finals are counted by what completed their utterance, as their
// sessions noted it; the goal holds for all of them. Each track's finals
// and interims over three minutes, p50 and p95, split into where the time
// went (nemotron_delays.h), beside the anchor measured in the same run on
// the same processors: the bare encoder and decoder over the same chunks
// of the same audio, window by window (one track alone, and both tracks at
// once), with the sessions' own thread count and lowered priority (alone
// also at normal priority), and the floor the windows and the utterance
// rules set above it.
// Goal: final p95 <= 2.0 s, interim p95 <= 1.0 s on 2 processors.
//
// The model (about 600 MB) is generated on the first run beside the
// binary.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "bench_inputs.h"
#include "nemotron/nemotron_model.h"
#include "nemotron/nemotron_stream.h"
#include "nemotron_caption_run.h"
#include "nemotron_delays.h"
#include "processor_share.h"
#include "tavik/providers_local_testing/nemotron_fixtures.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/transcript/cpu_runners.h"

// Its own namespace: the Whisper case shares the binary's unity batch.
namespace nemotron_caption_delay {
namespace {

using namespace tavik::bench_live;
using tavik::bench::allowed_cpus;
using tavik::bench::cpu_list;
using tavik::bench::ProcessorShare;
namespace nemotron = tavik::providers_local::nemotron;

constexpr int SPEECH_MS = 60'000;
// Silence before the speech, while the sessions load their models.
constexpr int LEAD_IN_MS = 8'000;
constexpr int RUNS = 3;
constexpr double QUIET_SHARE = 0.02;
constexpr NemotronFinalOrigin ORIGINS[] = {NemotronFinalOrigin::Pause, NemotronFinalOrigin::LongUtterance,
                                           NemotronFinalOrigin::Idle, NemotronFinalOrigin::DecodeFailure,
                                           NemotronFinalOrigin::EndOfStream};
// Pauses between sentences, in turn: some shorter than the utterance gap
// (the next sentence continues the utterance), most longer.
constexpr int PAUSES_MS[] = {2500, 1200, 3000, 800, 2200};
// A word's end and the end of the window it was decoded in: at most six
// 80 ms frames apart.
constexpr double WINDOW_ROUNDING_MS = 480;
// An open utterance is final after 2000 ms of decoded audio without a word.
constexpr double IDLE_CLOSE_MS = 2000;

const char* const MIC_SENTENCES[] = {
    "Good morning everyone, and thank you for joining the quarterly planning meeting.",
    "First we will look at the budget for the next three months.",
    "Then at the hiring plan.",
    "The budget is mostly unchanged.",
    "Travel costs went up a little, because the team visited two customers in person.",
    "The software licences came in lower than we expected.",
    "On hiring, we would like to bring in two engineers and one designer before the summer.",
    "The launch depends on the beta feedback.",
    "If the feedback is good we keep the date.",
    "Please send me your questions before Friday.",
};
const char* const SYSTEM_SENTENCES[] = {
    "Thanks, that sounds reasonable to me.",
    "I have two questions about the hiring plan.",
    "Do we already have a budget line for the designer?",
    "And who will interview the engineers?",
    "On the launch, our customers asked whether the beta will include the reporting feature.",
    "They would like to test it with real data.",
    "If we can give them access in the first week, the feedback will come in early.",
    "The support team needs the release notes two weeks before the launch.",
    "Let us put that on the plan as well.",
};

const std::filesystem::path& model_folder() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_NEMOTRON_LIVE_MODEL;
    tavik::providers_local_testing::generate_nemotron_models(target, "base");
    tavik::bench::print_input_digest("nemotron live model", target);
    return target;
  }();
  return path;
}

// The sentences said one after another with the pauses between them, after
// the lead-in, cut to the lead-in and the minute.
template <std::size_t N>
std::vector<float> sentences_with_pauses(const char* const (&sentences)[N], const std::string& voice) {
  std::vector<float> out(static_cast<std::size_t>(LEAD_IN_MS) * 16, 0.0F);
  const std::size_t total = static_cast<std::size_t>(LEAD_IN_MS + SPEECH_MS) * 16;
  for (std::size_t i = 0; out.size() < total; ++i) {
    std::vector<float> clip = tavik::providers_local_testing::spoken(sentences[i % N], 12'000, voice);
    while (!clip.empty() && std::abs(clip.back()) < 1e-3F) clip.pop_back();
    out.insert(out.end(), clip.begin(), clip.end());
    out.resize(out.size() + static_cast<std::size_t>(PAUSES_MS[i % std::size(PAUSES_MS)]) * 16, 0.0F);
  }
  out.resize(total, 0.0F);
  return out;
}

const std::vector<float>& mic_speech() {
  static const std::vector<float> audio = [] {
    std::vector<float> made = sentences_with_pauses(MIC_SENTENCES, "");
    tavik::bench::print_input_digest("microphone sentences", made);
    return made;
  }();
  return audio;
}
const std::vector<float>& system_speech() {
  static const std::vector<float> audio = [] {
    std::vector<float> made = sentences_with_pauses(SYSTEM_SENTENCES, "en+f3");
    tavik::bench::print_input_digest("system sentences", made);
    return made;
  }();
  return audio;
}

// The bare recogniser over one track's audio, window by window, as the
// session cuts it (9000 samples, then 8960): each window's encoder alone,
// and encoder and decoder together.
struct BareWindows {
  std::vector<double> encoder_ms;
  std::vector<double> total_ms;
  std::vector<double> decoder_ms;  // total less encoder, window by window
  std::string error;
};

BareWindows bare_windows_here(const std::vector<float>& audio) {
  BareWindows out;
  // The sessions' own load: their thread count and options.
  auto model = nemotron::nemotron_load_task(model_folder());
  auto stream = nemotron::new_nemotron_stream();
  auto cache = nemotron::new_encoder_cache();
  if (!model || !stream || !cache) {
    out.error = !model ? model.error().to_string() : "stream";
    return out;
  }
  nemotron::LogMelStream features = nemotron::nemotron_log_mel();
  const auto ms_since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (std::size_t at = 0; at < audio.size();) {
    const std::size_t n = std::min<std::size_t>(at == 0 ? 9000 : 8960, audio.size() - at);
    const std::span<const float> chunk(audio.data() + at, n);
    at += n;
    nemotron::log_mel_push(features, chunk);
    while (auto window = nemotron::take_mel_window(features)) {
      const auto started = Clock::now();
      auto frames = nemotron::run_nemotron_encoder(*model, *window, *cache);
      out.encoder_ms.push_back(ms_since(started));
      benchmark::DoNotOptimize(frames);
    }
    nemotron::feed_nemotron_stream(*stream, chunk);
    const auto started = Clock::now();
    auto tokens = nemotron::decode_ready_windows(*stream, *model);
    if (!tokens) {
      out.error = tokens.error().to_string();
      return out;
    }
    out.total_ms.push_back(ms_since(started));
  }
  for (std::size_t i = 0; i < std::min(out.encoder_ms.size(), out.total_ms.size()); ++i) {
    out.decoder_ms.push_back(std::max(out.total_ms[i] - out.encoder_ms[i], 0.0));
  }
  return out;
}

// As above, on a thread of its own at the live sessions' lowered priority
// (its decoding threads inherit it), unless `normal_priority`.
BareWindows bare_windows(const std::vector<float>& audio, bool normal_priority = false) {
  BareWindows out;
  std::thread([&] {
    if (!normal_priority) tavik::transcript::lower_thread_priority();
    out = bare_windows_here(audio);
  }).join();
  return out;
}

std::string p50_p95(const std::vector<double>& values) {
  return fmt::format("{:.0f}/{:.0f} ms", percentile(values, 0.5), percentile(values, 0.95));
}

void NemotronCaptionDelayTwoTracks(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  const tavik::testing::PinnedCpus pinned(cores);
  if (allowed_cpus() < cores) {
    state.SkipWithError(fmt::format("needs {} processors, the process may use {}: run it on {} (taskset -c)", cores,
                                    allowed_cpus(), cores)
                            .c_str());
    return;
  }
  const std::vector<float>& mic = mic_speech();
  const std::vector<float>& system = system_speech();
  (void)model_folder();
  const ProcessorShare share;
  std::vector<NemotronCaptionRun> runs;
  for (auto _ : state) {
    runs.push_back(record_two_tracks_nemotron(model_folder(), mic, system));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - runs.back().start).count());
  }
  const double live_own = share.own();
  const auto gather = [&](CaptionKind kind, int track, std::optional<NemotronFinalOrigin> origin = std::nullopt) {
    std::vector<NemotronDelay> all;
    for (const auto& run : runs) {
      const auto delays = nemotron_delays(run, kind, track, origin);
      all.insert(all.end(), delays.begin(), delays.end());
    }
    return all;
  };
  const auto finals = gather(CaptionKind::Final, -1);
  const auto interims = gather(CaptionKind::Interim, -1);
  if (finals.empty()) {
    state.SkipWithError("no final captions");
    return;
  }
  std::vector<double> turn_windows;
  std::vector<double> backlog;
  for (const auto& run : runs) {
    for (const auto& turn : run.turns) {
      turn_windows.push_back(static_cast<double>(turn.timing.windows));
      backlog.push_back(static_cast<double>(turn.timing.backlog_ms));
    }
  }

  // The anchor: one track alone, then both at once, on these processors.
  const ProcessorShare anchor_share;
  const BareWindows alone = bare_windows(mic);
  const BareWindows alone_normal = bare_windows(mic, true);
  BareWindows both_mic;
  BareWindows both_system;
  {
    std::jthread other([&] { both_system = bare_windows(system); });
    both_mic = bare_windows(mic);
  }
  const std::string failed = alone.error + alone_normal.error + both_mic.error + both_system.error;
  if (!failed.empty()) {
    state.SkipWithError(("the bare recogniser failed: " + failed).c_str());
    return;
  }
  const double anchor_own = anchor_share.own();
  std::vector<double> both_total = both_mic.total_ms;
  both_total.insert(both_total.end(), both_system.total_ms.begin(), both_system.total_ms.end());

  const std::string heading = fmt::format("{} processors ({}), two tracks, {} runs of {} s", cores, cpu_list(),
                                          state.iterations(), SPEECH_MS / 1000);
  std::string out = fmt::format("streaming recogniser, captions of {}:\n{:<44}{:>6}  {:>8}  {:>8}\n", heading, "",
                                "count", "p50 ms", "p95 ms");
  out += nemotron_summary_line("finals, both tracks (the goal)", finals);
  for (const int track : {0, 1}) {
    out += nemotron_summary_line(track == 0 ? "  microphone" : "  system", gather(CaptionKind::Final, track));
  }
  for (const NemotronFinalOrigin origin : ORIGINS) {
    const auto settled = gather(CaptionKind::Final, -1, origin);
    if (!settled.empty()) out += nemotron_summary_line("  completed by " + nemotron_origin_name(origin), settled);
  }
  out += nemotron_summary_line("interims, both tracks (the goal)", interims);
  for (const int track : {0, 1}) {
    out += nemotron_summary_line(track == 0 ? "  microphone" : "  system", gather(CaptionKind::Interim, track));
  }
  out += nemotron_delay_table("finals, " + heading, finals);
  out += nemotron_delay_table("interims, " + heading, interims);
  out += fmt::format("turns: {} in {} s of two tracks; windows per turn p50/p95 {:.0f}/{:.0f}, backlog at intake {}\n",
                     turn_windows.size(), state.iterations() * SPEECH_MS / 1000, percentile(turn_windows, 0.5),
                     percentile(turn_windows, 0.95), p50_p95(backlog));
  out += fmt::format(
      "anchor: the bare recogniser per 560 ms window of the same audio, the sessions' threads and priority, "
      "p50/p95: one track alone: encoder {}, decoder {}, both {} ({} at normal priority); both tracks at once: "
      "encoder and decoder {}\n",
      p50_p95(alone.encoder_ms), p50_p95(alone.decoder_ms), p50_p95(alone.total_ms), p50_p95(alone_normal.total_ms),
      p50_p95(both_total));
  // A word is shown once the window it ends in has been decoded: the rest
  // of that window, then a decode (with both tracks speaking, beside the
  // other track's). Its utterance is final only once 2000 ms of decoded
  // audio hold no further word: that pause, rounded up to the next window,
  // then a decode.
  out += fmt::format(
      "this process kept {:.0f} % of processors {} busy while recording, {:.0f} % while the anchor decoded as fast "
      "as it could\n",
      100 * live_own, cpu_list(), 100 * anchor_own);
  const double decode_p95 = percentile(both_total, 0.95);
  const double interim_floor = WINDOW_ROUNDING_MS + decode_p95;
  const double final_floor = IDLE_CLOSE_MS + WINDOW_ROUNDING_MS + decode_p95;
  out += fmt::format(
      "floor from the anchor (p95): interim >= {:.0f} ms (the rest of the window, up to {:.0f} ms, and a decode of "
      "both tracks at once); final of an utterance closed by silence >= {:.0f} ms ({:.0f} ms without a word, "
      "rounded up to a window, and the decode)\n",
      interim_floor, WINDOW_ROUNDING_MS, final_floor, IDLE_CLOSE_MS);
  const double final_p95 = percentile(nemotron_totals(finals), 0.95);
  const double interim_p95 = percentile(nemotron_totals(interims), 0.95);
  const double others = share.others();
  out += fmt::format("other programs took {:.1f} % of processors {} meanwhile{}\n", 100 * others, cpu_list(),
                     others > QUIET_SHARE ? ": not quiet, these figures do not measure the pipeline" : "");
  const auto goal_line = [](const char* what, double p95, double goal, double floor) {
    return fmt::format("goal: {} p95 {:.0f} ms against {:.0f} ms (the floor is {:.0f} ms): {}\n", what, p95, goal,
                       floor, p95 <= goal ? "met" : "missed");
  };
  if (cores == 2) {
    out += goal_line("final", final_p95, 2000, final_floor);
    out += goal_line("interim", interim_p95, 1000, interim_floor);
  }
  std::fputs(out.c_str(), stdout);

  state.counters["final_p50_ms"] = percentile(nemotron_totals(finals), 0.50);
  state.counters["final_p95_ms"] = final_p95;
  state.counters["interim_p50_ms"] = percentile(nemotron_totals(interims), 0.50);
  state.counters["interim_p95_ms"] = interim_p95;
  state.counters["finals"] = static_cast<double>(finals.size());
  state.counters["interims"] = static_cast<double>(interims.size());
  state.counters["anchor_window_p95_ms"] = percentile(alone.total_ms, 0.95);
  state.counters["anchor_both_p95_ms"] = decode_p95;
  state.counters["final_floor_ms"] = final_floor;
  state.counters["others_share"] = others;
}
BENCHMARK(NemotronCaptionDelayTwoTracks)
    ->Arg(2)
    ->Arg(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(RUNS);

}  // namespace
}  // namespace nemotron_caption_delay

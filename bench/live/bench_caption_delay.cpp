// Caption delay of live recognition while both tracks record, in two
// cases:
//
// - CaptionDelayTwoTracks: a minute of speech on the microphone and a
//   minute of other speech on the system track, both speaking without
//   pause;
// - CaptionDelayConversation: three minutes of a conversation that takes
//   turns (conversation_audio.h): one side speaks 5 to 15 s while the
//   other is silent, now and then talking over each other for a second.
//
// The tracks are fed in real time as capture delivers them, each through
// its track's realtime task and consumer to the page's channel, with one
// live Whisper engine (shared model, decode lock and hop controller, as in
// a recording; caption_run.h) on the generated base-size model (the shape
// and cost of ggml-base.en.bin, random weights), the process pinned to 2
// and to 4 of the processors it may use, with as many decoding threads. A
// case whose processors the process may not have is skipped, not run on
// fewer.
//
// The delay of a caption is the time from the moment the audio up to its
// last word's end (by the engine's own word times; random weights decode
// nonsense, so the words themselves cannot be timed) was fed to the moment
// the caption reached the page's channel. Only captions over their
// track's speech count: the generated model writes words wherever it is
// asked, and a trained one writes none over silence (track_speech.h);
// those over silence are counted apart. Finals are counted by what
// settled them, as their sessions noted it: two decodes' agreement, a cut
// forced by the window's cap, or the end of the stream; the goal holds for
// all of them. Each kind's delays, and those of the interims, p50 and p95,
// the agreed finals and the interims split into where the time went
// (caption_timing.h), and the decodes a track cost with no speech since
// its previous decode (track_speech.h), beside the anchor measured in the
// same run on the same cores: a bare whisper_full call over the median
// decoded window with the same thread count and at the live decodes'
// lowered priority, with the engine's encoder context (also shown at
// normal priority, and with whisper.cpp's default 30 s context), and the
// floor it sets at the lowest hop the hop controller holds for it.
// Goal on 2 cores: final p95 <= 2.0 s, interim p95 <= 1.0 s; with both
// tracks speaking, or 1.5 times the two-track floor where that is higher.
//
// The benchmarks' own model (bench_inputs.h) is generated on the first run;
// its digest and the audio's are printed (bench/README.md), and beside the
// delays the live decodes' graphs by the threads ggml's graph thread cap
// gave them ("graphs_1t", "graphs_2t", ...) and what the cap's answers cost
// the decodes ("cap_answer_ms_per_decode", beside the whisper run's p50;
// "cap_slow_answers", those over 1 ms).

#include <benchmark/benchmark.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "bench_inputs.h"
#include "spoken_input.h"
#include "caption_run.h"
#include "caption_timing.h"
#include "conversation_audio.h"
#include "graph_counts.h"
#include "processor_share.h"
#include "track_speech.h"
#include "tavik/providers_local/hop_controller.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/transcript/cpu_runners.h"
#include "whisper/whisper_params.h"

namespace {

using namespace tavik::bench_live;
using tavik::bench::ProcessorShare;
using tavik::bench::allowed_cpus;
using tavik::bench::cpu_list;

constexpr int SPEECH_MS = 60'000;
constexpr std::int64_t CONVERSATION_MS = 180'000;
constexpr int RUNS = 3;
// Above this share of its processors taken by other programs, a case does
// not measure the pipeline (lowered decodes whose threads wait for each
// other lose many times that share).
constexpr double QUIET_SHARE = 0.02;
constexpr LiveFinalOrigin ORIGINS[] = {LiveFinalOrigin::Agreement, LiveFinalOrigin::WindowCap,
                                       LiveFinalOrigin::EndOfStream};

const char* const MIC_SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. "
    "The launch depends on the beta feedback, which we expect by the end of next month. "
    "If the feedback is good we keep the date, otherwise we move it by two weeks at most. "
    "Please send me your questions before Friday so that I can answer them in the notes. ";

const char* const SYSTEM_SPEECH =
    "Thanks, that sounds reasonable to me. I have two questions about the hiring plan. "
    "Do we already have a budget line for the designer, or does that come out of the travel savings? "
    "And who will interview the engineers, the platform team or the product team? "
    "On the launch, our customers asked whether the beta will include the reporting feature. "
    "They would like to test it with real data before they sign the renewal. "
    "If we can give them access in the first week, I think the feedback will come in early. "
    "One more thing: the support team needs the release notes two weeks before the launch. "
    "Let us put that on the plan as well, so nobody is surprised at the end. ";

const std::filesystem::path& model_path() { return tavik::bench::whisper_model(); }

// Each text said twice and cut to the minute, so that both tracks speak
// from the first second to the last.
const std::vector<float>& mic_speech() {
  static const std::vector<float> audio =
      tavik::bench::spoken_input("microphone speech", std::string(MIC_SPEECH) + MIC_SPEECH, SPEECH_MS);
  return audio;
}
const std::vector<float>& system_speech() {
  static const std::vector<float> audio =
      tavik::bench::spoken_input("system speech", std::string(SYSTEM_SPEECH) + SYSTEM_SPEECH, SPEECH_MS, "en+f3");
  return audio;
}

// The anchor's audio: the microphone's text spoken once into a whisper
// window, cut to the run's median decoded window. Its digest is printed
// uncut, so that it names the same input in every run of one build; the
// window it was cut to is a figure of the run and is printed beside it.
std::vector<float> anchor_speech(std::int64_t window_ms) {
  constexpr int WINDOW_MS = 30'000;
  static const std::vector<float> whole = tavik::bench::spoken_input("anchor speech", MIC_SPEECH, WINDOW_MS);
  const auto cut_ms = std::clamp<std::int64_t>(window_ms, 100, WINDOW_MS);
  std::printf("anchor speech: its first %lld ms (the median decoded window)\n", static_cast<long long>(cut_ms));
  return {whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut_ms * 16)};
}

struct BareDecode {
  double ms = -1;
  int tokens = 0;  // decoder steps, temperature fallbacks included
};

// The fastest of `runs` bare whisper_full calls over `window_ms` of the
// speech on one decoding state (the fairest measure on a shared machine,
// whose load only adds).
BareDecode bare_decode_here(std::int64_t window_ms, int threads, int audio_ctx, int runs) {
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = true;
  context_params.flash_attn = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(model_path().c_str(), context_params);
  if (context == nullptr) return {};
  whisper_state* state = whisper_init_state(context);
  const std::vector<float> audio = anchor_speech(window_ms);
  const std::optional<std::string> english("en");
  const std::optional<std::string> none;
  BareDecode best;
  for (int run = 0; state != nullptr && run < runs; ++run) {
    whisper_full_params params = tavik::providers_local::whisper_full_params_for(threads, english, none);
    params.audio_ctx = audio_ctx;
    int tokens = 0;
    params.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*, int, float*,
                                       void* user) { ++*static_cast<int*>(user); };
    params.logits_filter_callback_user_data = &tokens;
    const auto start = Clock::now();
    const int status = whisper_full_with_state(context, state, params, audio.data(), static_cast<int>(audio.size()));
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(whisper_full_n_segments_from_state(state));
    if (status == 0 && (best.ms < 0 || ms < best.ms)) best = {ms, tokens};
  }
  if (state != nullptr) whisper_free_state(state);
  whisper_free(context);
  return best;
}

// As above, on a thread of the live decodes' priority unless
// `normal_priority`.
BareDecode bare_decode(std::int64_t window_ms, int threads, int audio_ctx, int runs, bool normal_priority = false) {
  BareDecode best;
  std::thread([&] {
    if (!normal_priority) tavik::transcript::lower_thread_priority();
    best = bare_decode_here(window_ms, threads, audio_ctx, runs);
  }).join();
  return best;
}

// What the runs of one case gathered.
struct CaseFigures {
  std::vector<CaptionDelay> finals;
  std::vector<CaptionDelay> interims;
  std::vector<CaptionDelay> by_origin[std::size(ORIGINS)];
  std::vector<double> windows;
  std::vector<double> hops;
  std::vector<double> runs;
  IdleDecodes idle;
  // Captions over silence (track_speech.h), apart from the goal.
  std::vector<CaptionDelay> silent_finals;
  std::vector<CaptionDelay> silent_interims;
};

// How a case sets its goal: with both tracks speaking all the time, each
// decode waits for the other track's, which the floor counts; in a
// conversation one side speaks at a time and the goal is the user's pace.
enum class Speakers { Both, TakingTurns };

// Runs the state's iterations over the two tracks; false (the state told
// why) when the model does not load.
bool record_runs(benchmark::State& state, int threads, const std::vector<float>& mic, const std::vector<float>& system,
                 CaseFigures& figures) {
  const auto add = [](std::vector<CaptionDelay>& into, const std::vector<CaptionDelay>& delays) {
    into.insert(into.end(), delays.begin(), delays.end());
  };
  for (auto _ : state) {
    CaptionRun run = record_two_tracks(model_path(), threads, mic, system);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return false;
    }
    std::vector<ArrivedCaption> spoken;
    std::vector<ArrivedCaption> silent;
    for (const ArrivedCaption& caption : run.captions) {
      (over_speech(caption, mic, system) ? spoken : silent).push_back(caption);
    }
    add(figures.finals, split_delays(spoken, run.decodes, CaptionKind::Final, run.start));
    add(figures.interims, split_delays(spoken, run.decodes, CaptionKind::Interim, run.start));
    for (std::size_t i = 0; i < std::size(ORIGINS); ++i) {
      add(figures.by_origin[i], split_delays(spoken, run.decodes, CaptionKind::Final, run.start, ORIGINS[i]));
    }
    add(figures.silent_finals, split_delays(silent, run.decodes, CaptionKind::Final, run.start));
    add(figures.silent_interims, split_delays(silent, run.decodes, CaptionKind::Interim, run.start));
    for (const auto& decode : run.decodes) {
      figures.windows.push_back(static_cast<double>(decode.timing.window_ms));
      figures.hops.push_back(static_cast<double>(decode.timing.hop_ms));
      figures.runs.push_back(
          std::chrono::duration<double, std::milli>(decode.timing.decoded - decode.timing.locked).count());
    }
    const IdleDecodes idle = idle_decodes(run.decodes, mic, system);
    figures.idle.decodes += idle.decodes;
    figures.idle.idle += idle.idle;
    figures.idle.settling += idle.settling;
    figures.idle.idle_ms += idle.idle_ms;
    figures.idle.run_ms += idle.run_ms;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - run.start).count());
  }
  if (figures.finals.empty()) {
    state.SkipWithError("no final captions");
    return false;
  }
  return true;
}

// Runs and reports one case: `what` names its audio, `seconds` its length.
void caption_delay_case(benchmark::State& state, const std::string& what, const std::vector<float>& mic,
                        const std::vector<float>& system, Speakers speakers) {
  const int cores = static_cast<int>(state.range(0));
  const int threads = cores;
  const tavik::testing::PinnedCpus pinned(cores);
  if (allowed_cpus() < cores) {
    state.SkipWithError(fmt::format("needs {} processors, the process may use {}: run it on {} (taskset -c)", cores,
                                    allowed_cpus(), cores)
                            .c_str());
    return;
  }
  const ProcessorShare share;
  CaseFigures figures;
  const auto counted = tavik::ggml_backends::graph_thread_counts();
  if (!record_runs(state, threads, mic, system, figures)) return;
  const auto graphs = tavik::ggml_backends::graph_thread_counts().since(counted);
  const auto& finals = figures.finals;
  const auto& interims = figures.interims;
  const auto& by_origin = figures.by_origin;
  const auto seconds = static_cast<std::int64_t>(std::min(mic.size(), system.size()) / 16000);

  const auto window_ms = static_cast<std::int64_t>(percentile(figures.windows, 0.5));
  const int live_ctx = tavik::providers_local::live_audio_context(static_cast<std::size_t>(window_ms) * 16, 1500);
  const BareDecode anchor_live = bare_decode(window_ms, threads, live_ctx, 3);
  const BareDecode anchor_normal = bare_decode(window_ms, threads, live_ctx, 3, true);
  const BareDecode anchor_full = bare_decode(window_ms, threads, 0, 2);

  const std::string heading = fmt::format("{} cores ({}), {} threads, {}, {} runs of {} s", cores, cpu_list(), threads,
                                          what, state.iterations(), seconds);
  std::string out = fmt::format("final captions by what settled them, {}:\n{:<44}{:>6}  {:>8}  {:>8}\n", heading, "",
                                "count", "p50 ms", "p95 ms");
  out += summary_line("all finals over speech (the goal)", finals);
  for (std::size_t i = 0; i < std::size(ORIGINS); ++i)
    out += summary_line("  " + origin_name(ORIGINS[i]), by_origin[i]);
  const std::size_t noted = by_origin[0].size() + by_origin[1].size() + by_origin[2].size();
  if (noted < finals.size()) out += fmt::format("  {} finals no session note explains\n", finals.size() - noted);
  out += fmt::format("captions over silence, which a trained model does not write (not in the goal):\n");
  out += summary_line("  finals", figures.silent_finals);
  out += summary_line("  interims", figures.silent_interims);
  out += delay_table("finals settled by agreement, " + heading, by_origin[0]);
  out += p95_split("the p95 final's split", finals);
  out += delay_table("interim captions, " + heading, interims);
  out += fmt::format(
      "decodes: {} in {} s of two tracks; p50/p95: hop {:.0f}/{:.0f} ms, window {:.0f}/{:.0f} ms, "
      "whisper run {:.0f}/{:.0f} ms\n",
      figures.runs.size(), state.iterations() * seconds, percentile(figures.hops, 0.5),
      percentile(figures.hops, 0.95), percentile(figures.windows, 0.5), percentile(figures.windows, 0.95),
      percentile(figures.runs, 0.5), percentile(figures.runs, 0.95));
  out += fmt::format("graphs of the live decodes by the threads ggml's graph thread cap gave them: {}\n",
                     graphs.text());
  // The cap answers on the decoding thread before every graph: what its
  // answers took is part of the whisper runs beside it.
  const double answer_ms = static_cast<double>(graphs.answer_ns) / 1e6;
  const double decodes = static_cast<double>(std::max<std::size_t>(figures.runs.size(), 1));
  out += fmt::format(
      "the cap's answers to those graphs took {:.1f} ms in all, {:.2f} ms a decode against a whisper run p50 of "
      "{:.0f} ms; {} of them over {} ms\n",
      answer_ms, answer_ms / decodes, percentile(figures.runs, 0.5), graphs.slow_answers,
      tavik::ggml_backends::GraphCounts::SLOW_ANSWER_NS / 1'000'000);
  const IdleDecodes& idle = figures.idle;
  out += fmt::format(
      "decodes of a track with no speech since its previous decode: {} of {} ({:.1f} of {:.1f} s of whisper "
      "runs); {} of them after a decode that left words open\n",
      idle.idle, idle.decodes, idle.idle_ms / 1000, idle.run_ms / 1000, idle.settling);
  out += fmt::format(
      "anchor: bare whisper_full over {} ms, {} threads, the live decodes' priority: {:.0f} ms, "
      "{} decoder steps (encoder context {}); {:.0f} ms, {} decoder steps (whisper.cpp's default "
      "30 s context); at normal priority {:.0f} ms\n",
      window_ms, threads, anchor_live.ms, anchor_live.tokens, live_ctx, anchor_full.ms, anchor_full.tokens,
      anchor_normal.ms);
  // A word is final once the decode after the one that first heard it
  // agrees, and decodes are a hop of new audio apart: even a word heard by
  // a decode the moment it ends waits a hop and a decode, and, with both
  // tracks speaking, the other track's decode queued ahead. Both decodes of
  // a hop must also fit into it, or the hop controller steps up: the floor
  // is at the lowest rung that holds two decodes of the anchor's length.
  namespace local = tavik::providers_local;
  const auto held_hop = [](double cost) {
    for (const std::int64_t rung : local::DEFAULT_HOP_LADDER_MS) {
      if (cost <= local::HOP_STEP_UP_LOAD * static_cast<double>(rung)) return static_cast<double>(rung);
    }
    return static_cast<double>(local::DEFAULT_HOP_LADDER_MS.back());
  };
  const double min_hop = static_cast<double>(local::DEFAULT_HOP_LADDER_MS.front());
  const double one_track_final_floor = held_hop(anchor_live.ms) + anchor_live.ms;
  const double two_track_hop = held_hop(2 * anchor_live.ms);
  const double two_track_final_floor = two_track_hop + 2 * anchor_live.ms;
  out += fmt::format(
      "floor from the anchor: final >= {:.0f} ms (one track, hop {:.0f} ms) / {:.0f} ms (two tracks, whose "
      "decodes hold a hop of {:.0f} ms; {:.0f} ms at the {:.0f} ms minimum hop, which two tracks hold while a "
      "decode takes <= {:.0f} ms); interim >= {:.0f} / {:.0f} ms\n",
      one_track_final_floor, held_hop(anchor_live.ms), two_track_final_floor, two_track_hop,
      min_hop + 2 * anchor_live.ms, min_hop, local::HOP_STEP_UP_LOAD * min_hop / 2, anchor_live.ms,
      2 * anchor_live.ms);
  const double final_p95 = percentile(totals(finals), 0.95);
  const double interim_p95 = percentile(totals(interims), 0.95);
  // Both speaking: the goal, or 1.5 times the two-track floor where that is
  // higher. Taking turns: the goal itself, the one-track floor beside it.
  const auto goal_line = [speakers](const char* what_kind, double p95, double fixed, double floor) {
    if (speakers == Speakers::TakingTurns) {
      return fmt::format("goal: {} p95 {:.0f} ms against {:.0f} ms (one track's floor {:.0f} ms): {}\n", what_kind, p95,
                         fixed, floor, p95 <= fixed ? "met" : "missed");
    }
    const double goal = std::max(fixed, 1.5 * floor);
    return fmt::format("goal: {} p95 {:.0f} ms against {:.0f} ms ({}): {}\n", what_kind, p95, goal,
                       goal > fixed ? fmt::format("1.5 times the floor of {:.0f} ms", floor)
                                    : fmt::format("the floor of {:.0f} ms is lower", floor),
                       p95 <= goal ? "met" : "missed");
  };
  const bool both = speakers == Speakers::Both;
  const double final_floor = both ? two_track_final_floor : one_track_final_floor;
  const double interim_floor = both ? 2 * anchor_live.ms : anchor_live.ms;
  const double others = share.others();
  out += fmt::format("other programs took {:.1f} % of processors {} meanwhile{}\n", 100 * others, cpu_list(),
                     others > QUIET_SHARE ? ": not quiet, these figures do not measure the pipeline" : "");
  if (cores == 2 && others <= QUIET_SHARE) {
    out += goal_line("final", final_p95, 2000, final_floor);
    out += goal_line("interim", interim_p95, 1000, interim_floor);
  }
  std::fputs(out.c_str(), stdout);

  state.counters["final_p50_ms"] = percentile(totals(finals), 0.50);
  state.counters["final_p95_ms"] = final_p95;
  state.counters["interim_p50_ms"] = percentile(totals(interims), 0.50);
  state.counters["interim_p95_ms"] = interim_p95;
  state.counters["finals"] = static_cast<double>(finals.size());
  state.counters["finals_agreed"] = static_cast<double>(by_origin[0].size());
  state.counters["finals_cap"] = static_cast<double>(by_origin[1].size());
  state.counters["finals_end"] = static_cast<double>(by_origin[2].size());
  state.counters["agreed_p95_ms"] = percentile(totals(by_origin[0]), 0.95);
  state.counters["interims"] = static_cast<double>(interims.size());
  state.counters["finals_over_silence"] = static_cast<double>(figures.silent_finals.size());
  state.counters["decodes"] = static_cast<double>(idle.decodes);
  state.counters["idle_decodes"] = static_cast<double>(idle.idle);
  state.counters["anchor_ms"] = anchor_live.ms;
  state.counters["anchor_30s_ctx_ms"] = anchor_full.ms;
  state.counters["anchor_normal_priority_ms"] = anchor_normal.ms;
  state.counters["window_p50_ms"] = static_cast<double>(window_ms);
  state.counters["final_floor_ms"] = final_floor;
  state.counters["others_share"] = others;
  tavik::bench::add_graph_counters(state, "", graphs, threads);
  state.counters["cap_answer_ms_per_decode"] = answer_ms / decodes;
  state.counters["cap_slow_answers"] = static_cast<double>(graphs.slow_answers);
}

void CaptionDelayTwoTracks(benchmark::State& state) {
  caption_delay_case(state, "both tracks speaking", mic_speech(), system_speech(), Speakers::Both);
}
BENCHMARK(CaptionDelayTwoTracks)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(RUNS);

void CaptionDelayConversation(benchmark::State& state) {
  static const Conversation conversation = [] {
    Conversation made = taking_turns(CONVERSATION_MS, MIC_SPEECH, SYSTEM_SPEECH);
    tavik::bench::print_input_digest("conversation microphone track", made.mic);
    tavik::bench::print_input_digest("conversation system track", made.system);
    return made;
  }();
  const std::string what = fmt::format("a conversation taking turns ({} turns, {} s of microphone and {} s of system speech)",
                                       conversation.turns.size(), speech_ms_of(conversation, 0) / 1000,
                                       speech_ms_of(conversation, 1) / 1000);
  caption_delay_case(state, what, conversation.mic, conversation.system, Speakers::TakingTurns);
}
BENCHMARK(CaptionDelayConversation)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(RUNS);

}  // namespace

BENCHMARK_MAIN();

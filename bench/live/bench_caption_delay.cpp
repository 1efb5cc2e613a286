// Caption delay of live recognition while both tracks record: 60 s of
// speech on the microphone and 60 s of other speech on the system track,
// fed in real time as capture delivers it (20 ms frames), each through its
// track's realtime task and consumer to the page's channel, with one live
// Whisper engine (shared model, decode lock and hop controller, as in a
// recording) on the generated base-size model (the shape and cost of
// ggml-base.en.bin, random weights), the process pinned to 2 and to 4
// cores with as many decoding threads.
//
// The delay of a caption is the time from the moment the audio up to its
// last word's end (by the engine's own word times; random weights decode
// nonsense, so the words themselves cannot be timed) was fed to the moment
// the caption reached the page's channel. Printed for final and interim
// captions, p50 and p95, split into where the time went (caption_timing.h),
// beside the anchor measured in the same run on the same cores: a bare
// whisper_full call over the median decoded window with the same thread
// count and at the live decodes' lowered priority, with the engine's
// encoder context (also shown at normal priority, and with whisper.cpp's
// default 30 s context), and the floor the minimum hop sets from it.
// Goal: final p95 <= 2.0 s, interim p95 <= 1.0 s on 2 cores.
//
// The model is generated on the first run beside the providers-local
// benchmark.

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "caption_timing.h"
#include "live_runtime.h"
#include "tavik/live_pipeline/live_transcript_file.h"
#include "tavik/live_pipeline/realtime_track.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/pinned_cpus.h"
#include "tavik/transcript/cpu_runners.h"
#include "whisper/whisper_params.h"

namespace {

using namespace tavik::live_pipeline;
using namespace tavik::bench_live;
using namespace std::chrono_literals;

constexpr int SPEECH_MS = 60'000;

const char* const MIC_SPEECH =
    "Good morning everyone, and thank you for joining the quarterly planning meeting. "
    "First we will look at the budget for the next three months, then at the hiring plan, "
    "and at the end we will agree on the dates for the product launch. "
    "The budget is mostly unchanged. Travel costs went up a little, because the team visited "
    "two customers in person, but the software licences came in lower than we expected. "
    "On hiring, we would like to bring in two engineers and one designer before the summer. "
    "The launch depends on the beta feedback, which we expect by the end of next month. "
    "If the feedback is good we keep the date, otherwise we move it by two weeks at most. "
    "Please send me your questions before Friday so that I can answer them in the notes.";

const char* const SYSTEM_SPEECH =
    "Thanks, that sounds reasonable to me. I have two questions about the hiring plan. "
    "Do we already have a budget line for the designer, or does that come out of the travel savings? "
    "And who will interview the engineers, the platform team or the product team? "
    "On the launch, our customers asked whether the beta will include the reporting feature. "
    "They would like to test it with real data before they sign the renewal. "
    "If we can give them access in the first week, I think the feedback will come in early. "
    "One more thing: the support team needs the release notes two weeks before the launch. "
    "Let us put that on the plan as well, so nobody is surprised at the end.";

const std::filesystem::path& model_path() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path target = TAVIK_BENCH_WHISPER_MODEL;
    if (!std::filesystem::exists(target)) tavik::providers_local_testing::generate_whisper_model(target, "base");
    return target;
  }();
  return path;
}

LiveFrame frame_of(const std::vector<float>& audio, std::size_t at) {
  LiveFrame live;
  for (std::size_t i = at; i < std::min(audio.size(), at + 320); ++i) {
    live.samples.push_back(static_cast<std::int16_t>(std::clamp(audio[i], -1.0F, 1.0F) * 32767.0F));
  }
  return live;
}

int current_track() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return std::string_view(name).ends_with("system") ? 1 : 0;
}

struct BareDecode {
  double ms = -1;
  int tokens = 0;  // decoder steps, temperature fallbacks included
};

// The fastest of `runs` bare decodes of `window_ms` of the speech (the
// fairest measure on a shared machine, whose load only adds).
BareDecode bare_decode_here(std::int64_t window_ms, int threads, int audio_ctx, int runs) {
  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = true;
  context_params.flash_attn = false;
  whisper_context* context = whisper_init_from_file_with_params_no_state(model_path().c_str(), context_params);
  if (context == nullptr) return {};
  const std::vector<float> audio =
      tavik::providers_local_testing::spoken(MIC_SPEECH, static_cast<int>(std::max<std::int64_t>(window_ms, 100)));
  const std::optional<std::string> none;
  BareDecode best;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    whisper_state* state = whisper_init_state(context);
    const std::optional<std::string> english("en");
    whisper_full_params params = tavik::providers_local::whisper_full_params_for(threads, english, none);
    params.audio_ctx = audio_ctx;
    int tokens = 0;
    params.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*, int, float*,
                                       void* user) { ++*static_cast<int*>(user); };
    params.logits_filter_callback_user_data = &tokens;
    const int status = whisper_full_with_state(context, state, params, audio.data(), static_cast<int>(audio.size()));
    benchmark::DoNotOptimize(whisper_full_n_segments_from_state(state));
    whisper_free_state(state);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status == 0 && (best.ms < 0 || ms < best.ms)) best = {ms, tokens};
  }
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

struct Run {
  std::vector<ArrivedCaption> captions;
  std::vector<TrackDecode> decodes;
  Clock::time_point start;
};

// Both tracks record for SPEECH_MS through one engine; returns what
// reached the page and how each decode spent its time.
std::optional<Run> record_two_tracks(int threads, benchmark::State& state) {
  static const std::vector<float> mic = tavik::providers_local_testing::spoken(MIC_SPEECH, SPEECH_MS);
  static const std::vector<float> system = tavik::providers_local_testing::spoken(SYSTEM_SPEECH, SPEECH_MS, "en+f3");
  Run run;
  std::mutex decodes_mutex;
  auto engine = std::make_shared<tavik::providers_local::LiveWhisperEngine>(
      "whisper (cpu)", 30'000,
      tavik::providers_local::live_whisper_model_loader({model_path(), threads, std::nullopt, "en"}));
  engine->with_decode_observer([&](const tavik::providers_local::LiveDecodeTiming& timing) {
    const int track = current_track();
    std::lock_guard lock(decodes_mutex);
    run.decodes.push_back({track, timing});
  });
  if (auto model = engine->runner(); !model) {  // the load is not part of a caption's delay
    state.SkipWithError(model.error().c_str());
    return std::nullopt;
  }
  const auto dir = std::filesystem::temp_directory_path() / "tavik-bench-caption-delay";
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "live_transcript.jsonl");
  auto runtime = *LiveRuntime::start();
  auto [ui, ui_receiver] = make_live_ui_channel(100000);
  auto transcript = std::make_shared<LiveTranscriptWriter>(*LiveTranscriptWriter::open(dir / "live_transcript.jsonl"));
  auto echo_pool = std::make_shared<EchoPool>();
  std::vector<LiveFrameSender> feeds;
  std::vector<CompletionReceiver> completions;
  for (const LiveTrack track : {LiveTrack::Mic, LiveTrack::System}) {
    auto [frames, frames_receiver] = make_live_channel<LiveFrame>();
    auto [done, done_receiver] = tavik::audio_engine::make_channel<std::monostate>();
    RealtimeTrackInputs inputs;
    inputs.track = track;
    inputs.engines = LiveEngines{engine, {}};
    inputs.vocabulary = std::make_shared<const std::vector<std::string>>();
    inputs.transcript = transcript;
    inputs.ui = ui;
    inputs.telemetry = tavik::recorder_services::disabled_sink();
    inputs.track_offset_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
    inputs.echo_pool = echo_pool;
    inputs.source = std::move(frames_receiver);
    inputs.completion = std::move(done);
    spawn_realtime_task(runtime, std::move(inputs));
    feeds.push_back(std::move(frames));
    completions.push_back(std::move(done_receiver));
  }
  ui.reset();

  std::jthread listener([&ui_receiver, &run](std::stop_token) {
    while (auto event = ui_receiver.recv()) {
      const auto now = Clock::now();
      if (const auto* final = std::get_if<ui_events::Final>(&*event)) {
        run.captions.push_back({final->track == LiveTrack::Mic ? 0 : 1, CaptionKind::Final, final->end_ms, now});
      } else if (const auto* interim = std::get_if<ui_events::Interim>(&*event)) {
        run.captions.push_back({interim->track == LiveTrack::Mic ? 0 : 1, CaptionKind::Interim, interim->end_ms, now});
      }
    }
  });

  run.start = Clock::now();
  for (std::size_t at = 0, frame = 0; at < mic.size(); at += 320, ++frame) {
    std::this_thread::sleep_until(run.start + std::chrono::milliseconds(20 * frame));
    feeds[0].send(frame_of(mic, at));
    feeds[1].send(frame_of(system, at));
  }
  for (auto& feed : feeds) feed.reset();
  for (auto& completion : completions) {
    std::optional<std::monostate> nothing;
    completion.recv_until(Clock::now() + 60s, nothing);
  }
  runtime->shutdown(5s);
  listener.join();
  return run;
}

void CaptionDelayTwoTracks(benchmark::State& state) {
  const int cores = static_cast<int>(state.range(0));
  const int threads = cores;
  const tavik::testing::PinnedCpus pinned(cores);
  std::vector<CaptionDelay> finals;
  std::vector<CaptionDelay> interims;
  std::vector<double> windows;
  std::vector<double> hops;
  std::vector<double> runs;
  for (auto _ : state) {
    auto run = record_two_tracks(threads, state);
    if (!run) return;
    const auto part_of = [&](CaptionKind kind, std::vector<CaptionDelay>& into) {
      auto delays = split_delays(run->captions, run->decodes, kind, run->start);
      into.insert(into.end(), delays.begin(), delays.end());
    };
    part_of(CaptionKind::Final, finals);
    part_of(CaptionKind::Interim, interims);
    for (const auto& decode : run->decodes) {
      windows.push_back(static_cast<double>(decode.timing.window_ms));
      hops.push_back(static_cast<double>(decode.timing.hop_ms));
      runs.push_back(std::chrono::duration<double, std::milli>(decode.timing.decoded - decode.timing.locked).count());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - run->start).count());
  }
  if (finals.empty()) {
    state.SkipWithError("no final captions");
    return;
  }
  const auto window_ms = static_cast<std::int64_t>(percentile(windows, 0.5));
  const int live_ctx = tavik::providers_local::live_audio_context(static_cast<std::size_t>(window_ms) * 16, 1500);
  const BareDecode anchor_live = bare_decode(window_ms, threads, live_ctx, 3);
  const BareDecode anchor_normal = bare_decode(window_ms, threads, live_ctx, 3, true);
  const BareDecode anchor_full = bare_decode(window_ms, threads, 0, 2);

  const auto totals = [](const std::vector<CaptionDelay>& delays) {
    std::vector<double> out;
    for (const auto& d : delays) out.push_back(d.total);
    return out;
  };
  const std::string heading = fmt::format("{} cores, {} threads, two tracks", cores, threads);
  std::fputs(delay_table("final captions, " + heading, finals).c_str(), stdout);
  std::fputs(delay_table("interim captions, " + heading, interims).c_str(), stdout);
  std::fputs(fmt::format("decodes: {} in {} s of two tracks; p50/p95: hop {:.0f}/{:.0f} ms, window {:.0f}/{:.0f} ms, "
                         "whisper run {:.0f}/{:.0f} ms\n",
                         runs.size(), SPEECH_MS / 1000, percentile(hops, 0.5), percentile(hops, 0.95),
                         percentile(windows, 0.5), percentile(windows, 0.95), percentile(runs, 0.5),
                         percentile(runs, 0.95))
                 .c_str(),
             stdout);
  std::fputs(fmt::format("anchor: bare whisper_full over {} ms, {} threads, the live decodes' priority: {:.0f} ms, "
                         "{} decoder steps (encoder context {}); {:.0f} ms, {} decoder steps (whisper.cpp's default "
                         "30 s context); at normal priority {:.0f} ms\n",
                         window_ms, threads, anchor_live.ms, anchor_live.tokens, live_ctx, anchor_full.ms,
                         anchor_full.tokens, anchor_normal.ms)
                 .c_str(),
             stdout);
  // A word is final once the decode after the one that first heard it
  // agrees, and decodes are at least MIN_HOP_MS of new audio apart: even a
  // word heard by a decode the moment it ends waits a hop and a decode,
  // and, with both tracks speaking, the other track's decode queued ahead.
  // Both decodes of a hop must also fit into it, or the hop grows.
  constexpr double MIN_HOP_MS = 1000;
  std::fputs(fmt::format("floor from the anchor: final >= {:.0f} ms (one track) / {:.0f} ms (two tracks) at the "
                         "{:.0f} ms minimum hop, which two tracks keep up with while a decode takes <= {:.0f} ms; "
                         "interim >= {:.0f} / {:.0f} ms\n",
                         MIN_HOP_MS + anchor_live.ms, MIN_HOP_MS + 2 * anchor_live.ms, MIN_HOP_MS,
                         0.9 * MIN_HOP_MS / 2, anchor_live.ms, 2 * anchor_live.ms)
                 .c_str(),
             stdout);
  state.counters["final_p50_ms"] = percentile(totals(finals), 0.50);
  state.counters["final_p95_ms"] = percentile(totals(finals), 0.95);
  state.counters["interim_p50_ms"] = percentile(totals(interims), 0.50);
  state.counters["interim_p95_ms"] = percentile(totals(interims), 0.95);
  state.counters["finals"] = static_cast<double>(finals.size());
  state.counters["interims"] = static_cast<double>(interims.size());
  state.counters["anchor_ms"] = anchor_live.ms;
  state.counters["anchor_30s_ctx_ms"] = anchor_full.ms;
  state.counters["anchor_normal_priority_ms"] = anchor_normal.ms;
  state.counters["window_p50_ms"] = static_cast<double>(window_ms);
}
BENCHMARK(CaptionDelayTwoTracks)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

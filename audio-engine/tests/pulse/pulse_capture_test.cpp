#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include "../test_support.h"
#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/pulse_capture.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/audio_engine/testing/signal_check.h"
#include "tavik/testing/captured_log.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine::testing;

// Milliseconds on the capture clock between two readings.
double ms_between(std::uint64_t from_ns, std::uint64_t to_ns) { return (double(to_ns) - double(from_ns)) / 1e6; }

TEST(PulseSources, ListsMicrophonesThenOutputMonitorsThenTheDefaultLoopback) {
  REQUIRE_PULSE_DAEMON();
  auto sources = list_capture_sources();
  ASSERT_TRUE(sources) << sources.error().to_string();
  ASSERT_EQ(sources->size(), 4u);
  const CaptureSource& mic = (*sources)[0];
  EXPECT_EQ(mic.kind, SourceKind::Mic);
  EXPECT_EQ(mic.node_name, "virtual_mic");
  EXPECT_EQ(mic.key.value, "virtual_mic");
  EXPECT_EQ(mic.description, "VirtualMic");
  EXPECT_EQ(mic.id, endpoint_id_hash("virtual_mic"));
  EXPECT_EQ(mic.sample_rate, 48000u);

  const CaptureSource& speakers = (*sources)[1];
  EXPECT_EQ(speakers.kind, SourceKind::Monitor);
  EXPECT_EQ(speakers.node_name, "speakers.monitor");
  EXPECT_EQ(speakers.key.value, "speakers.monitor");
  EXPECT_EQ(speakers.description, "Monitor of Speakers");
  EXPECT_EQ(speakers.id, endpoint_id_hash("speakers"));
  EXPECT_EQ((*sources)[2].node_name, "headset.monitor");
  EXPECT_EQ(sources->back(), default_loopback_source());

  EXPECT_EQ(default_capture_endpoint_id(), std::optional<std::string>("virtual_mic"));
  EXPECT_EQ(default_render_endpoint().value_or(""), "speakers");
  auto output_class = probe_endpoint_properties();
  ASSERT_TRUE(output_class);
  EXPECT_EQ(*output_class, OutputClass::Speaker);
}

TEST(PulseSources, LookupsByIdAndTheirFailures) {
  REQUIRE_PULSE_DAEMON();
  EXPECT_EQ(find_endpoint_by_source_id(EndpointFlow::Render, endpoint_id_hash("headset"), "system").value_or(""),
            "headset");
  EXPECT_EQ(find_endpoint_by_source_id(EndpointFlow::Capture, endpoint_id_hash("virtual_mic"), "mic").value_or(""),
            "virtual_mic");
  // A monitor is no microphone.
  auto monitor_as_mic = find_endpoint_by_source_id(EndpointFlow::Capture, endpoint_id_hash("speakers.monitor"), "mic");
  ASSERT_FALSE(monitor_as_mic);
  auto unknown = find_endpoint_by_source_id(EndpointFlow::Render, 12345, "system");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), AudioError::Kind::SourceNotFound);
  EXPECT_EQ(unknown.error().to_string(), "source not found: system id=12345");

  EXPECT_EQ(resolve_source_device(default_loopback_source()), std::nullopt);
  auto headset = source_named("headset.monitor");
  ASSERT_TRUE(headset);
  EXPECT_EQ(resolve_source_device(*headset), std::optional<std::string>("headset"));
  // The output a source records, from its name alone.
  EXPECT_EQ(monitored_output_of(*headset), std::optional<std::string>("headset"));
  EXPECT_EQ(monitored_output_of(default_loopback_source()), std::nullopt);
  EXPECT_EQ(monitored_output_of(*source_named(VIRTUAL_MIC)), std::nullopt);
  CaptureSource gone = *headset;
  gone.id = 7;
  EXPECT_EQ(resolve_source_device(gone), std::nullopt);
}

// Writes a 48 kHz stereo file: a 0.3 s tone, 1.0 s of silence, the tone
// again. Where the two tones land in the track files shows whether the
// timeline holds, whatever the player's own start-up delay.
std::filesystem::path make_pattern(double hz) {
  const auto path = pulse_scratch_dir() / ("pattern-" + std::to_string(int(hz)) + ".wav");
  std::vector<std::int16_t> pcm;
  for (int i = 0; i < 48000 * 16 / 10; ++i) {
    const bool tone = i < 14400 || i >= 62400;
    const auto v = tone ? std::int16_t(16000 * std::sin(2 * M_PI * hz * i / 48000.0)) : std::int16_t(0);
    pcm.push_back(v);
    pcm.push_back(v);
  }
  const std::uint32_t bytes = std::uint32_t(pcm.size() * 2);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(48000);
  u32(48000 * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  out.write(reinterpret_cast<const char*>(pcm.data()), bytes);
  return path;
}

std::optional<WavFrameWriter> open_writer(const std::filesystem::path& path) {
  auto w = WavFrameWriter::create(WriterTarget::file(path), 16000);
  if (!w) return std::nullopt;
  return std::move(*w);
}

// Both tracks of a recording: the microphone and the default output's
// loopback, sharing one chunk cell as the recorder's capture loop does.
struct RecordingTracks {
  std::shared_ptr<ChunkCell> chunk = std::make_shared<ChunkCell>();
  std::shared_ptr<TrackChunkStats> mic_stats = std::make_shared<TrackChunkStats>();
  std::shared_ptr<TrackChunkStats> system_stats = std::make_shared<TrackChunkStats>();
  std::pair<DeviceEventSender, DeviceEventReceiver> events = make_device_event_channel();
  std::optional<CaptureStreamHandle> mic;
  std::optional<CaptureStreamHandle> system;

  void start() {
    auto mic_source = source_named(VIRTUAL_MIC);
    ASSERT_TRUE(mic_source);
    auto m = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-mic", *mic_source, Track::Mic,
                                      events.first, chunk, mic_stats, MicMode::raw());
    ASSERT_TRUE(m) << m.error().to_string();
    mic.emplace(std::move(*m));
    auto s = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-system", default_loopback_source(),
                                      Track::System, events.first, chunk, system_stats, MicMode::raw());
    ASSERT_TRUE(s) << s.error().to_string();
    system.emplace(std::move(*s));
  }

  // Opens chunk `index` into the two files; `opened` gets each writer's
  // opening on the capture clock (mic, system).
  void open_chunk(std::uint32_t index, const std::filesystem::path& mic_path, const std::filesystem::path& system_path,
                  std::uint64_t (&opened)[2]) {
    auto m = open_writer(mic_path);
    auto s = open_writer(system_path);
    ASSERT_TRUE(m && s);
    opened[0] = m->opened_at_counter_ns();
    opened[1] = s->opened_at_counter_ns();
    std::lock_guard lock(chunk->mutex);  // the capture loop's order: cell, stats, writers
    chunk->index = index;
    mic_stats->zero();
    system_stats->zero();
    close_writers_on_rotate(*mic->writer_slot, std::move(m));
    close_writers_on_rotate(*system->writer_slot, std::move(s));
  }
};

// Both tracks of a recording into chunk files that rotate while the sound
// plays.
TEST(PulseCapture, TonesLandInTheirChunkFilesWhereTheyWerePlayed) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  const auto mic_pattern = make_pattern(1000);
  const auto system_pattern = make_pattern(440);

  RecordingTracks tracks;
  ASSERT_NO_FATAL_FAILURE(tracks.start());
  auto& mic = tracks.mic;
  auto& system = tracks.system;
  auto& chunk = tracks.chunk;
  auto& mic_stats = tracks.mic_stats;
  auto& events_rx = tracks.events.second;

  std::uint64_t opened[2][2] = {};  // [chunk][track]
  auto open_chunk = [&](std::uint32_t index) {
    tracks.open_chunk(index, dir / fmt::format("{}-mic.wav", index), dir / fmt::format("{}-system.wav", index),
                      opened[index]);
  };
  ASSERT_NO_FATAL_FAILURE(open_chunk(0));
  std::this_thread::sleep_for(300ms);

  // The microphone's pattern; the chunk rotates in its silent middle.
  const std::uint64_t mic_played = system_capture_clock().counter_ns();
  const pid_t mic_player = spawn_program({"paplay", "--device=headset", mic_pattern.string()});
  std::optional<std::size_t> first_onset;
  for (int i = 0; i < 400 && !first_onset; ++i) {
    std::this_thread::sleep_for(10ms);
    if (auto wav = read_wav(dir / "0-mic.wav")) first_onset = first_loud_window(wav->samples);
  }
  ASSERT_TRUE(first_onset) << "the tone never reached the microphone track";
  std::this_thread::sleep_for(650ms);
  open_chunk(1);
  ASSERT_EQ(wait_program(mic_player, 10s), 0);
  std::this_thread::sleep_for(500ms);

  const std::uint64_t system_played = system_capture_clock().counter_ns();
  ASSERT_EQ(wait_program(spawn_program({"paplay", "--device=speakers", system_pattern.string()}), 10s), 0);
  std::this_thread::sleep_for(500ms);
  // Writers out first, so that the counters stop where the files end.
  close_chunk_writers(*mic->writer_slot);
  close_chunk_writers(*system->writer_slot);
  const std::uint64_t mic_samples_in_chunk = mic_stats->samples.load();
  {
    std::lock_guard lock(chunk->mutex);
    chunk->index.reset();
  }
  EXPECT_TRUE(stop_capture_stream(*mic));
  EXPECT_TRUE(stop_capture_stream(*system));
  EXPECT_FALSE(events_rx.try_recv()) << "no stream died";

  auto mic0 = read_wav(dir / "0-mic.wav");
  auto mic1 = read_wav(dir / "1-mic.wav");
  auto sys0 = read_wav(dir / "0-system.wav");
  auto sys1 = read_wav(dir / "1-system.wav");
  ASSERT_TRUE(mic0 && mic1 && sys0 && sys1);
  EXPECT_EQ(mic_samples_in_chunk, mic1->samples.size()) << "the counters count what the file holds";

  // Onsets on the capture clock, in milliseconds after the first chunk opened.
  auto at_ms = [&](const std::vector<std::int16_t>& s, std::size_t from, int chunk_index, int track) {
    auto onset = first_loud_window(std::vector<std::int16_t>(s.begin() + long(std::min(from, s.size())), s.end()));
    if (!onset) return -1e9;
    return ms_between(opened[0][track], opened[chunk_index][track]) + double(*onset + from) / 16.0;
  };
  const double mic_a = at_ms(mic0->samples, 0, 0, 0);
  const double mic_b = at_ms(mic1->samples, 0, 1, 0);
  const double sys_a = at_ms(sys1->samples, 0, 1, 1);
  const std::size_t sys_a_end = first_loud_window(sys1->samples).value_or(0) + 16000 * 5 / 10;
  const double sys_b = at_ms(sys1->samples, sys_a_end, 1, 1);

  // The two tones are 1.3 s apart in each track, across the rotation too.
  EXPECT_NEAR(mic_b - mic_a, 1300, 60);
  EXPECT_NEAR(sys_b - sys_a, 1300, 60);
  // A tone never lands before it was played, nor long after.
  const double mic_played_ms = ms_between(opened[0][0], mic_played);
  const double sys_played_ms = ms_between(opened[0][1], system_played);
  EXPECT_GT(mic_a, mic_played_ms - 40);
  EXPECT_LT(mic_a, mic_played_ms + 2000);
  EXPECT_GT(sys_a, sys_played_ms - 40);
  EXPECT_LT(sys_a, sys_played_ms + 2000);
  // Each track hears only its own tone.
  EXPECT_EQ(loud_windows(sys0->samples), 0u);
  const std::size_t mic_b_at = first_loud_window(mic1->samples).value_or(0);
  EXPECT_GT(tone_share(mic1->samples, mic_b_at + 640, 3200, 1000), 0.4);
  const std::size_t sys_at = first_loud_window(sys1->samples).value_or(0);
  EXPECT_GT(tone_share(sys1->samples, sys_at + 640, 3200, 440), 0.4);
  EXPECT_NEAR(double(loud_windows(mic0->samples) + loud_windows(mic1->samples)), 30.0, 4.0);
  EXPECT_NEAR(double(loud_windows(sys1->samples)), 30.0, 4.0);
}

// A daemon that holds its data back for a while (stopped here, as a busy machine or a monitor
// between two renders of its output holds it) hands all of it on afterwards: the track keeps the
// tone whole, with no silence put in for time that was never lost.
TEST(PulseCapture, DataTheDaemonHandsOnLateIsKeptWholeWithNoSilenceAdded) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  auto chunk = std::make_shared<ChunkCell>();
  auto stats = std::make_shared<TrackChunkStats>();
  auto [events, events_rx] = make_device_event_channel();
  auto system = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-system", default_loopback_source(),
                                         Track::System, events, chunk, stats, MicMode::raw());
  ASSERT_TRUE(system) << system.error().to_string();
  auto writer = open_writer(dir / "system.wav");
  ASSERT_TRUE(writer);
  {
    std::lock_guard lock(chunk->mutex);
    chunk->index = 0;
    stats->zero();
    close_writers_on_rotate(*system->writer_slot, std::move(writer));
  }
  constexpr double TONE_SECONDS = 6;
  const pid_t player = spawn_program({"paplay", "--device=speakers", make_tone(440, TONE_SECONDS).string()});
  std::this_thread::sleep_for(1500ms);
  for (int hold = 0; hold < 3; ++hold) {
    ASSERT_EQ(::kill(pulse_daemon_pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(::kill(pulse_daemon_pid(), SIGCONT), 0);
    std::this_thread::sleep_for(800ms);
  }
  ASSERT_EQ(wait_program(player, 20s), 0);
  std::this_thread::sleep_for(500ms);
  close_chunk_writers(*system->writer_slot);
  EXPECT_TRUE(stop_capture_stream(*system));

  auto wav = read_wav(dir / "system.wav");
  ASSERT_TRUE(wav);
  const auto& samples = wav->samples;
  const auto first = first_loud_window(samples);
  ASSERT_TRUE(first) << "the tone never reached the track";
  std::size_t last = *first;
  std::size_t quiet_inside = 0;
  for (std::size_t at = *first; at + WINDOW <= samples.size(); at += WINDOW) {
    if (window_rms(samples, at) > 1500) last = at;
  }
  for (std::size_t at = *first; at < last; at += WINDOW) quiet_inside += window_rms(samples, at) > 1500 ? 0 : 1;
  EXPECT_EQ(quiet_inside, 0u) << "20 ms windows of silence inside the tone";
  EXPECT_NEAR(double(last + WINDOW - *first) / 16000.0, TONE_SECONDS, 0.1) << "the tone keeps its length";
}

// Each track of a recording whose streams start late: the daemon's idle
// outputs deliver nothing until they have played out what they rendered
// ahead, and the daemon is held up (as on a starved machine) just as the
// chunk opens, while the microphone's room already plays. A tone played on
// each side afterwards lands in its track at the moment it was played,
// however long the track's first frames waited.
TEST(PulseCapture, StreamsThatStartLatePlaceEachToneAtTheMomentItWasPlayed) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  const auto mic_pattern = make_pattern(1000);
  const auto system_pattern = make_pattern(440);
  // The room is far below the loudness the onsets are found by.
  auto room = feed_microphone(make_tone(200, 30, 0.01));
  for (int i = 0; i < 500 && room->plays() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);

  RecordingTracks tracks;
  ASSERT_NO_FATAL_FAILURE(tracks.start());
  std::uint64_t opened[2] = {};
  ASSERT_NO_FATAL_FAILURE(tracks.open_chunk(0, dir / "mic.wav", dir / "system.wav", opened));
  ASSERT_EQ(::kill(pulse_daemon_pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(::kill(pulse_daemon_pid(), SIGCONT), 0);
  for (int i = 0; i < 1000 && (tracks.mic_stats->samples.load() == 0 || tracks.system_stats->samples.load() == 0);
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(tracks.mic_stats->samples.load(), 0u) << "the microphone delivers";
  ASSERT_GT(tracks.system_stats->samples.load(), 0u) << "the system output delivers";
  std::this_thread::sleep_for(300ms);

  const std::uint64_t mic_played = system_capture_clock().counter_ns();
  const pid_t mic_player = spawn_program({"paplay", "--device=headset", mic_pattern.string()});
  std::this_thread::sleep_for(2500ms);
  const std::uint64_t system_played = system_capture_clock().counter_ns();
  const pid_t system_player = spawn_program({"paplay", "--device=speakers", system_pattern.string()});
  ASSERT_EQ(wait_program(mic_player, 10s), 0);
  ASSERT_EQ(wait_program(system_player, 10s), 0);
  std::this_thread::sleep_for(500ms);
  close_chunk_writers(*tracks.mic->writer_slot);
  close_chunk_writers(*tracks.system->writer_slot);
  {
    std::lock_guard lock(tracks.chunk->mutex);
    tracks.chunk->index.reset();
  }
  EXPECT_TRUE(stop_capture_stream(*tracks.mic));
  EXPECT_TRUE(stop_capture_stream(*tracks.system));
  EXPECT_FALSE(tracks.events.second.try_recv()) << "no stream died";

  const std::uint64_t played[2] = {mic_played, system_played};
  const char* names[2] = {"mic", "system"};
  for (int track = 0; track < 2; ++track) {
    SCOPED_TRACE(names[track]);
    auto wav = read_wav(dir / fmt::format("{}.wav", names[track]));
    ASSERT_TRUE(wav);
    const auto& samples = wav->samples;
    const auto first = first_loud_window(samples);
    ASSERT_TRUE(first) << "the tone never reached the track";
    const std::size_t second_from = *first + 16000 * 5 / 10;
    const auto second =
        first_loud_window(std::vector<std::int16_t>(samples.begin() + long(second_from), samples.end()));
    ASSERT_TRUE(second) << "the second tone never reached the track";
    // Milliseconds after the tone was played; the player takes a few tens of
    // milliseconds to start, a second late is what this test is about. The
    // monitor reports no latency of its own, so on a busy processor its first
    // packet's stamp can come a couple of hundred milliseconds late, placing
    // the tone that much early.
    const double played_ms = ms_between(opened[track], played[track]);
    EXPECT_GT(double(*first) / 16.0 - played_ms, -300.0);
    EXPECT_LT(double(*first) / 16.0 - played_ms, 300.0);
    EXPECT_NEAR(double(*second + second_from - *first) / 16.0, 1300, 60);
  }
}

TEST(PulseCapture, VoiceProcessingIsDeclinedAndTheMicrophoneIsCapturedRaw) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::CapturedLog log(base::LogLevel::Info);
  auto mic_source = source_named("virtual_mic");
  ASSERT_TRUE(mic_source);
  auto os_aec = std::make_shared<std::atomic<bool>>(true);
  auto mic = spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-mic", *mic_source, Track::Mic,
                                      std::nullopt, std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(),
                                      MicMode::voice_processing(std::string("speakers"), os_aec));
  ASSERT_TRUE(mic) << mic.error().to_string();
  EXPECT_FALSE(os_aec->load());
  auto [tap, tap_rx] = make_frame_tap_channel();
  {
    std::lock_guard lock(mic->frame_tap->mutex);
    mic->frame_tap->sender.emplace(tap);
  }
  CaptureFrame frame;
  EXPECT_TRUE(tap_rx.recv_for(frame, 3000ms)) << "frames flow on the raw path";
  EXPECT_TRUE(stop_capture_stream(*mic));

  bool declined = false;
  bool raw = false;
  for (const auto& r : log.records()) {
    if (r.target != "audio_engine::pulse") continue;
    declined |= r.message ==
                "sound server echo canceller declined — raw capture, software AEC stays on: PipeWire: no active "
                "echo-cancellation effect on the communications stream";
    raw |= r.message == "PulseAudio mic capture path: raw";
  }
  EXPECT_TRUE(declined);
  EXPECT_TRUE(raw);
}

TEST(PulseCapture, SpawningOnAMissingDeviceReturnsItsErrorAndStartsNothing) {
  REQUIRE_PULSE_DAEMON();
  CaptureSource missing;
  missing.node_name = "no_such_mic";
  missing.key = DeviceKey{"no_such_mic"};
  missing.id = endpoint_id_hash("no_such_mic");
  auto mic =
      spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-mic", missing, Track::Mic, std::nullopt,
                               std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(), MicMode::raw());
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error().to_string(), fmt::format("source not found: mic id={}", missing.id));
}

// A microphone that disappears mid-capture: the stream reports its death
// and the hub reports the device gone.
TEST(PulseCapture, UnloadingTheMicrophoneMidCaptureGivesTheDeathNoticeAndTheDeviceEvent) {
  REQUIRE_PULSE_DAEMON();
  auto hub = start_topology_hub();
  auto [hub_tx, hub_rx] = make_device_event_channel();
  auto subscription = subscribe_topology(*hub, hub_tx);
  std::this_thread::sleep_for(200ms);  // the watcher subscribes

  auto module =
      run_program({"pactl", "load-module", "module-remap-source", "source_name=doomed_mic", "master=headset.monitor"});
  ASSERT_TRUE(module);
  const std::string module_index = module->substr(0, module->find('\n'));
  auto doomed = source_named("doomed_mic");
  ASSERT_TRUE(doomed);

  auto [events, events_rx] = make_device_event_channel();
  auto mic =
      spawn_capture_for_source(pulse_capture_spawner(), "tavik-wasapi-mic", *doomed, Track::Mic, events,
                               std::make_shared<ChunkCell>(), std::make_shared<TrackChunkStats>(), MicMode::raw());
  ASSERT_TRUE(mic) << mic.error().to_string();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(run_program({"pactl", "unload-module", module_index}));

  std::optional<DeviceEvent> died;
  ASSERT_EQ(events_rx.recv_until(std::chrono::steady_clock::now() + 5s, died), RecvStatus::Value);
  const auto* notice = std::get_if<device_events::StreamDied>(&*died);
  ASSERT_NE(notice, nullptr) << device_event_name(*died);
  EXPECT_EQ(notice->track, Track::Mic);
  EXPECT_TRUE(notice->reason.text.starts_with("PipeWire: stream lost: ")) << notice->reason.text;
  EXPECT_FALSE(stop_capture_stream(*mic));

  std::vector<DeviceEvent> seen;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (seen.size() < 3) {
    std::optional<DeviceEvent> e;
    if (hub_rx.recv_until(deadline, e) != RecvStatus::Value) break;
    if (std::holds_alternative<device_events::VolumeChanged>(*e)) continue;
    seen.push_back(*e);
  }
  const std::vector<DeviceEvent> expected = {
      device_events::DeviceAdded{DeviceKey{"doomed_mic"}, SourceKind::Mic},
      device_events::DeviceRemoved{DeviceKey{"doomed_mic.monitor"}},
      device_events::DeviceRemoved{DeviceKey{"doomed_mic"}},
  };
  EXPECT_EQ(seen, expected);
}

TEST(PulseCapture, TimedCaptureRecordsSpeechIntoASharedBufferForItsDuration) {
  REQUIRE_PULSE_DAEMON();
  auto mic_source = source_named("virtual_mic");
  ASSERT_TRUE(mic_source);
  const auto speech = make_speech("Tavik records the meeting on this computer.");
  ASSERT_TRUE(std::filesystem::exists(speech));
  auto buffer = std::make_shared<SharedSampleBuffer>();
  const pid_t player = spawn_program({"paplay", "--device=headset", speech.string()});
  const auto started = std::chrono::steady_clock::now();
  auto result = open_preview_capture(*mic_source, 2500ms, WriterTarget::shared(buffer));
  const auto took = std::chrono::steady_clock::now() - started;
  wait_program(player, 10s);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_GE(took, 2500ms);
  std::lock_guard lock(buffer->mutex);
  // The whole duration is in the buffer (whole frames, the last one flushed).
  EXPECT_NEAR(double(buffer->samples.size()), 2.5 * 16000, 0.2 * 16000);
  EXPECT_GT(loud_windows(buffer->samples, 300), 10u) << "speech was heard";
}

}  // namespace
}  // namespace tavik::audio_engine


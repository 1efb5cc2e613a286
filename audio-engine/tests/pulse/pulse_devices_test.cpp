/*
 * Exercises the audio engine's PulseAudio side against a live daemon: topology events, microphone
 * level and mute, and the list of recording programs. Tests change the server from outside,
 * through pactl, parec or a second run of this binary, then compare what the engine reports
 * through event channels or direct queries. They share one daemon, so a test that alters
 * virtual_mic or the default output puts it back before it ends. Event tests must call
 * wait_for_watcher first, since a change made before the watcher has subscribed would go unseen.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/mic_session_processes.h"
#include "tavik/audio_engine/mic_volume.h"
#include "tavik/audio_engine/pulse_topology.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/platform/process.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::audio_engine {
namespace {

using namespace std::chrono_literals;
using namespace audio_engine::testing;
using namespace device_events;

// Has to stay above g_crashed_run: variables in one file are initialised in order of definition,
// and that initialiser already uses this id.
const std::uint32_t MIC_ID = endpoint_id_hash("virtual_mic");
constexpr const char* CRASHED_RUN_VARIABLE = "TAVIK_TEST_CRASHED_RUN_RECORD";

// Started with CRASHED_RUN_VARIABLE set, this binary plays a run that
// lowers the microphone's level, mutes it and dies without cleaning up,
// before any test starts.
[[maybe_unused]] const bool g_crashed_run = [] {
  const char* record = std::getenv(CRASHED_RUN_VARIABLE);
  // In a normal run the variable is unset, so initialisation goes on and the tests start.
  if (record == nullptr) return false;
  // Never deleted, and _exit runs no destructors, so nothing the keeper does on destruction can
  // tidy up the record or the microphone.
  auto* keeper = new MicLevelKeeper(record);
  // Exit code 1 means the level could not be set, 2 that the mute failed, 0 that both changes were
  // made; the parent test accepts only 0.
  if (!keeper->set_level(MIC_ID, 0.0F)) ::_exit(1);
  ::_exit(keeper->set_muted(MIC_ID, true) ? 0 : 2);
}();

bool pactl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Success is having a result at all: a command that prints nothing still counts, because an
  // empty string is a value.
  return run_program(argv).has_value();
}

// The next event that is not a volume change (or a volume change when
// asked for one), waiting at most 5 s.
std::optional<DeviceEvent> next_event(DeviceEventReceiver& rx, bool volume) {
  // Fixed once, before the loop, so skipped events do not prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (true) {
    std::optional<DeviceEvent> e;
    if (rx.recv_until(deadline, e) != RecvStatus::Value) return std::nullopt;
    // Events of the other kind are dropped, not put back; a later call cannot find them, so tests
    // must ask in the order they expect.
    if (std::holds_alternative<VolumeChanged>(*e) == volume) return e;
  }
}

// Blocks until the watcher has subscribed: it answers a volume nudge.
void wait_for_watcher(DeviceEventReceiver& rx) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int step = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Alternates 99%, 100%, 99% and so on, so that each nudge differs from the one before and is a
    // real change to report.
    pactl({"set-source-volume", "virtual_mic", ++step % 2 ? "99%" : "100%"});
    std::optional<DeviceEvent> e;
    if (rx.recv_until(std::chrono::steady_clock::now() + 200ms, e) == RecvStatus::Value) break;
  }
  // The loop may have ended on 99%; the tests start from full level.
  pactl({"set-source-volume", "virtual_mic", "100%"});
  // Gives events of the last nudges time to arrive, so the drain below takes them too and they are
  // not mistaken for a test's own change.
  std::this_thread::sleep_for(100ms);
  while (rx.try_recv()) {
  }
}

TEST(PulseTopology, VolumeMuteAndDefaultOutputChangesReachEverySubscriber) {
  REQUIRE_PULSE_DAEMON();
  auto hub = start_topology_hub();
  auto [first_tx, first_rx] = make_device_event_channel();
  auto [second_tx, second_rx] = make_device_event_channel();
  auto first = subscribe_topology(*hub, first_tx);
  auto second = subscribe_topology(*hub, second_tx);
  EXPECT_EQ(first.id(), 0u);
  EXPECT_EQ(second.id(), 1u);
  wait_for_watcher(first_rx);
  // The second subscriber received the nudges as well, but wait_for_watcher drained only the first
  // channel.
  while (second_rx.try_recv()) {
  }

  ASSERT_TRUE(pactl({"set-source-volume", "virtual_mic", "50%"}));
  auto volume = next_event(first_rx, true);
  ASSERT_TRUE(volume);
  // Half of Pulse's normal volume, 32768 of 65536, is exactly 0.5 as a float, so the whole event
  // can be compared with EXPECT_EQ.
  EXPECT_EQ(*volume, DeviceEvent(VolumeChanged{DeviceKey{"virtual_mic"}, 0.5F, false}));
  ASSERT_TRUE(pactl({"set-source-mute", "virtual_mic", "1"}));
  EXPECT_EQ(next_event(first_rx, true),
            std::optional<DeviceEvent>(VolumeChanged{DeviceKey{"virtual_mic"}, 0.5F, true}));
  pactl({"set-source-mute", "virtual_mic", "0"});
  // The events of these two resets stay queued; the next_event calls below ask for other kinds and
  // skip them.
  pactl({"set-source-volume", "virtual_mic", "100%"});

  ASSERT_TRUE(pactl({"set-default-sink", "headset"}));
  const DeviceEvent headset = DefaultOutputChanged{DeviceKey{"headset.monitor"}, OutputClass::Headphone};
  EXPECT_EQ(next_event(first_rx, false), std::optional<DeviceEvent>(headset));
  EXPECT_EQ(next_event(second_rx, false), std::optional<DeviceEvent>(headset));
  // Asks for the current class directly, without the event channel, and must agree with the event
  // just received.
  auto probed = probe_endpoint_properties();
  ASSERT_TRUE(probed);
  EXPECT_EQ(*probed, OutputClass::Headphone);

  // A dropped subscription hears nothing more; the other one does.
  { auto gone = std::move(first); }
  ASSERT_TRUE(pactl({"set-default-sink", "speakers"}));
  const DeviceEvent speakers = DefaultOutputChanged{DeviceKey{"speakers.monitor"}, OutputClass::Speaker};
  // Waiting on the live subscriber first proves the change was delivered, so silence on the
  // dropped one means something.
  EXPECT_EQ(next_event(second_rx, false), std::optional<DeviceEvent>(speakers));
  std::this_thread::sleep_for(100ms);
  while (auto e = first_rx.try_recv()) EXPECT_NE(*e, speakers);
}

TEST(PulseTopology, AnOutputThatComesAndGoesIsReportedByItsMonitorKey) {
  REQUIRE_PULSE_DAEMON();
  auto hub = start_topology_hub();
  auto [tx, rx] = make_device_event_channel();
  auto subscription = subscribe_topology(*hub, tx);
  wait_for_watcher(rx);
  auto module = run_program({"pactl", "load-module", "module-null-sink", "sink_name=usb_headset"});
  ASSERT_TRUE(module);
  EXPECT_EQ(next_event(rx, false),
            std::optional<DeviceEvent>(DeviceAdded{DeviceKey{"usb_headset.monitor"}, SourceKind::Monitor}));
  // pactl printed the new module's index and a line end; "27\n" is cut to "27" for unloading.
  ASSERT_TRUE(pactl({"unload-module", module->substr(0, module->find('\n'))}));
  // Removal gives two events, the monitor's before the output's own. next_event skips only volume
  // changes, so this order is checked strictly.
  EXPECT_EQ(next_event(rx, false), std::optional<DeviceEvent>(DeviceRemoved{DeviceKey{"usb_headset.monitor"}}));
  EXPECT_EQ(next_event(rx, false), std::optional<DeviceEvent>(DeviceRemoved{DeviceKey{"usb_headset"}}));
}

TEST(PulseVolume, LevelsAreReadAndSetAndAnUnknownMicrophoneChangesNothing) {
  REQUIRE_PULSE_DAEMON();
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 0.25F));
  // A failed read becomes -1, which is outside the tolerance and fails the check.
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.25F, 0.001F);
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 1.0F));
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 1.0F, 0.001F);
  EXPECT_FALSE(set_mic_endpoint_volume(12345, 0.0F));
  EXPECT_EQ(get_mic_endpoint_volume(12345), std::nullopt);
  // A monitor is not a microphone whose level we may touch.
  EXPECT_FALSE(set_mic_endpoint_volume(endpoint_id_hash("speakers.monitor"), 0.0F));
}

TEST(PulseVolume, MuteUsesTheMuteFlagAndUnmutesOnlyWhatItMuted) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 0.8F));
  {
    // The inner scope destroys the keeper before the last mute check, which looks at what its
    // destruction leaves behind.
    MicLevelKeeper keeper(dir / "mic-levels");
    ASSERT_TRUE(keeper.set_muted(MIC_ID, true));
    EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(true));
    EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.8F, 0.001F) << "the level is kept";
    EXPECT_TRUE(std::filesystem::exists(dir / "mic-levels"));
    ASSERT_TRUE(keeper.set_muted(MIC_ID, false));
    EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(false));
    EXPECT_FALSE(std::filesystem::exists(dir / "mic-levels"));

    // The user's own mute is not ours to lift.
    ASSERT_TRUE(set_mic_muted(MIC_ID, true));
    // Asking for a mute that is already there succeeds, but the keeper does not take it over, so
    // the unmute below returns false and changes nothing.
    EXPECT_TRUE(keeper.set_muted(MIC_ID, true));
    EXPECT_FALSE(keeper.set_muted(MIC_ID, false));
    EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(true));
  }
  EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(true)) << "dropping the keeper keeps the user's mute";
  ASSERT_TRUE(set_mic_muted(MIC_ID, false));
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 1.0F));
}

TEST(PulseVolume, WithoutTheServerTheRecordOfAChangedLevelWaitsForTheNextStart) {
  tavik::testing::TempDir dir;
  const auto record = dir / "mic-levels";
  const std::string text = format_mic_record({{"virtual_mic", 0.7F, true}});
  std::ofstream(record) << text;
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards the pointer only
  // tells whether the variable was set.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str(), 1);
  MicLevelKeeper keeper(record);
  // The result is kept and checked only after the environment is back, so later tests reach the
  // real daemon whatever happens here.
  const std::size_t restored = keeper.restore_after_crash();
  if (previous != nullptr) {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  EXPECT_EQ(restored, 0u);
  std::ifstream in(record);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, text);
}

TEST(PulseVolume, ALevelAndMuteLeftByACrashedRunAreRestoredAtTheNextStart) {
  REQUIRE_PULSE_DAEMON();
  tavik::testing::TempDir dir;
  const auto record = dir / "mic-levels";
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 0.7F));
  // The crashed run is this binary started again (see g_crashed_run): a
  // forked copy could not talk to the server, which refuses forked clients.
  ::setenv(CRASHED_RUN_VARIABLE, record.c_str(), 1);
  // The child inherits the environment, so the variable is set just before the start and removed
  // right after it.
  const pid_t child = spawn_program({"/proc/self/exe"});
  ::unsetenv(CRASHED_RUN_VARIABLE);
  ASSERT_EQ(wait_program(child, 10s), 0);
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.0F, 0.001F);
  EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(true));
  ASSERT_TRUE(std::filesystem::exists(record));

  MicLevelKeeper next_run(record);
  // Counts microphones, not settings: level and mute of the one microphone are both restored, yet
  // the result is 1.
  EXPECT_EQ(next_run.restore_after_crash(), 1u);
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.7F, 0.001F);
  EXPECT_EQ(get_mic_muted(MIC_ID), std::optional<bool>(false));
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(next_run.restore_after_crash(), 0u);

  // A level changed in this run goes back when asked, once.
  ASSERT_TRUE(next_run.set_level(MIC_ID, 0.3F));
  // The second change must not replace the remembered level: after 0.7, 0.3, 0.4 the restore gives
  // 0.7, not 0.3.
  ASSERT_TRUE(next_run.set_level(MIC_ID, 0.4F));
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.4F, 0.001F);
  EXPECT_TRUE(next_run.restore_level(MIC_ID));
  EXPECT_NEAR(get_mic_endpoint_volume(MIC_ID).value_or(-1), 0.7F, 0.001F);
  EXPECT_FALSE(next_run.restore_level(MIC_ID));
  ASSERT_TRUE(set_mic_endpoint_volume(MIC_ID, 1.0F));
}

bool lists_pid(const std::vector<MicSessionProcess>& list, pid_t pid) {
  return std::ranges::any_of(list, [pid](const MicSessionProcess& p) { return p.pid == std::uint32_t(pid); });
}

TEST(PulseMicProcesses, AChildRecordingFromTheMicIsListedButNotCountedAsAnotherProgram) {
  REQUIRE_PULSE_DAEMON();
  EXPECT_TRUE(list_mic_session_processes().empty());
  const pid_t child = spawn_program({"parec", "--device=virtual_mic"});
  ASSERT_GT(child, 0);
  std::vector<MicSessionProcess> listed;
  // Polls for up to 5 s (100 times 50 ms), as parec needs a moment to connect and open its stream.
  for (int i = 0; i < 100 && !lists_pid(listed, child); ++i) {
    std::this_thread::sleep_for(50ms);
    listed = list_mic_session_processes();
  }
  // Must be an ASSERT: entry is dereferenced below and would be the end iterator if the child were
  // missing.
  ASSERT_TRUE(lists_pid(listed, child));
  const auto entry = std::ranges::find_if(listed, [child](const auto& p) { return p.pid == std::uint32_t(child); });
  EXPECT_EQ(entry->name, platform::process_name(static_cast<std::uint32_t>(child)).value_or("?"));
  EXPECT_FALSE(lists_pid(list_other_mic_processes(), child)) << "our own child is no other meeting";
  EXPECT_TRUE(process_creation_time(static_cast<std::uint32_t>(child)).has_value());

  // A recording on a monitor is no microphone use.
  const pid_t monitor = spawn_program({"parec", "--device=speakers.monitor"});
  // An absence cannot be polled for, so the recorder simply gets time to connect before the list
  // is read.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(lists_pid(list_mic_session_processes(), monitor));
  stop_program(monitor);
  stop_program(child);
}

TEST(PulseMicProcesses, AProgramStartedIndependentlyCountsAsAnotherProgram) {
  REQUIRE_PULSE_DAEMON();
  // setsid -f forks and its parent exits at once, so the recorder is
  // adopted by another process and is no descendant of this one.
  ASSERT_EQ(wait_program(spawn_program({"setsid", "-f", "parec", "--device=virtual_mic"}), 5s), 0);
  std::vector<MicSessionProcess> others;
  for (int i = 0; i < 100 && others.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    others = list_other_mic_processes();
  }
  // Exactly one, as the entry's id is about to receive a signal.
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].name, platform::process_name(others[0].pid).value_or("?"));
  // Stop it by the id the list gave (it is not our child to reap).
  ::kill(static_cast<pid_t>(others[0].pid), SIGTERM);
  // Waits until the recorder has left the server, because the other process test expects an empty
  // list at its start.
  for (int i = 0; i < 100 && !list_mic_session_processes().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(list_mic_session_processes().empty());
}

}  // namespace
}  // namespace tavik::audio_engine

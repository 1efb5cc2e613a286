/*
 * Drives the supervisor step by step through device and stream events and checks what it restarts,
 * which notices it raises and which shared flags it sets. The tests combine event(), which handles
 * something at once without moving time, and quiet(), which lets one second pass and runs the work
 * that was put off. Time is scripted, so limits of seconds or minutes are met exactly. The last
 * test runs the real thread with real clocks instead.
 */
#include "tavik/recorder_services/supervisor.h"

#include <gtest/gtest.h>

#include "supervisor_rig.h"
#include "tavik/testing/captured_log.h"

namespace tavik::recorder_services {
namespace {

using namespace testing;
using namespace audio_engine;
namespace ev = audio_engine::device_events;
namespace an = audio_notices;

// One event as the thread hands it over, and one quiet second.
void event(Supervisor& s, const DeviceEvent& e) {
  // Budgets are expired before the event, so a request in it is judged by the time that has
  // passed.
  s.expire_budgets();
  s.handle_event(e);
}
void quiet(SupervisorRig& rig, Supervisor& s) {
  rig.pass(1s);
  s.expire_budgets();
  s.quiet_pass();
}

using Notices = std::vector<AudioNotice>;

TEST(Supervisor, TheActiveMicVanishingFailsOverToThePreviousThenTheDefaultThenTheFirstMic) {
  struct Case {
    const char* name;
    std::optional<std::string> previous;
    std::optional<std::string> default_input;
    std::vector<CaptureSource> sources;
    std::string expected;
  };
  const auto usb = mic_source("usb-mic", "USB Mic");
  const auto laptop = mic_source("laptop-mic", "Laptop Mic");
  const auto headset = mic_source("headset-mic", "Headset");
  const auto monitor = monitor_source("speakers.monitor");
  // The sources are ordered so that a wrong rule shows: in the last case headset-mic comes before
  // laptop-mic, yet the default input wins once the previous microphone is found missing.
  for (const Case& c : {
           // The removed usb-mic is still listed in each case, so it has to be skipped by its key;
           // here the monitor is skipped as well, which leaves laptop-mic.
           Case{"first physical mic", std::nullopt, std::nullopt, {usb, monitor, laptop, headset}, "laptop-mic"},
           Case{"default input", std::nullopt, "headset-mic", {usb, laptop, headset}, "headset-mic"},
           Case{"previous mic", "headset-mic", "laptop-mic", {usb, laptop, headset}, "headset-mic"},
           Case{"absent previous", "gone-mic", "laptop-mic", {usb, headset, laptop}, "laptop-mic"},
       }) {
    SCOPED_TRACE(c.name);
    SupervisorRig rig;
    rig.sources = c.sources;
    rig.default_input = c.default_input;
    auto s = rig.make();
    // Set after make(), which fills the active microphone anew.
    rig.active_mic->mic.previous = c.previous;
    event(*s, ev::DeviceRemoved{DeviceKey{"usb-mic"}});
    ASSERT_EQ(rig.switches, std::vector<std::string>{c.expected});
    const ActiveMic mic = rig.active_mic->get();
    EXPECT_EQ(mic.node_name, c.expected);
    // The lost microphone becomes the previous one, the first choice if the next one goes too.
    EXPECT_EQ(mic.previous, std::optional<std::string>("usb-mic"));
    EXPECT_EQ(mic.id, endpoint_id_hash(c.expected));
    const auto target = std::find_if(c.sources.begin(), c.sources.end(),
                                     [&](const CaptureSource& source) { return source.node_name == c.expected; });
    EXPECT_EQ(rig.notices(), (Notices{an::MicFailedOver{target->description, target->id}}));
    std::shared_lock lock(rig.registry->mutex);
    EXPECT_FALSE(rig.registry->devices.contains("usb-mic"));
  }
}

TEST(Supervisor, RemovingTheActiveMicWithoutAnotherPhysicalMicReportsAFailedReconnect) {
  for (const bool switch_fails : {false, true}) {
    SupervisorRig rig;
    // With switch_fails a candidate exists but the switch to it fails; otherwise a monitor is all
    // that is listed, and a monitor cannot replace a microphone.
    rig.sources = switch_fails ? rig.sources : std::vector<CaptureSource>{monitor_source("speakers.monitor")};
    rig.switch_ok = !switch_fails;
    auto s = rig.make();
    event(*s, ev::DeviceRemoved{DeviceKey{"usb-mic"}});
    EXPECT_EQ(rig.notices(), (Notices{an::ReconnectFailed{Track::Mic}}));
    EXPECT_EQ(rig.active_mic->get().node_name, "usb-mic");
    EXPECT_EQ(rig.active_mic->get().previous, std::nullopt);
  }
}

TEST(Supervisor, RemovingAnotherDeviceOnlyUpdatesTheRegistry) {
  SupervisorRig rig;
  auto s = rig.make();
  {
    // This scope releases the lock before event(), which changes the registry on the same thread.
    std::shared_lock lock(rig.registry->mutex);
    ASSERT_EQ(rig.registry->devices.at("laptop-mic").id, std::optional(endpoint_id_hash("laptop-mic")));
    EXPECT_EQ(rig.registry->devices.at("speakers.monitor").kind, 1);
  }
  event(*s, ev::DeviceRemoved{DeviceKey{"laptop-mic"}});
  event(*s, ev::DeviceAdded{DeviceKey{"new.monitor"}, SourceKind::Monitor});
  EXPECT_TRUE(rig.switches.empty());
  EXPECT_TRUE(rig.notices().empty());
  std::shared_lock lock(rig.registry->mutex);
  EXPECT_FALSE(rig.registry->devices.contains("laptop-mic"));
  // The event carries a key and a kind but no endpoint id, so the entry has none, unlike those
  // taken from the listing at the start.
  EXPECT_EQ(rig.registry->devices.at("new.monitor").id, std::nullopt);
  EXPECT_EQ(rig.registry->devices.at("new.monitor").kind, 1);
}

TEST(Supervisor, ABurstOfDefaultOutputMovesLeadsToOneSystemReopenAfterAQuietSecond) {
  SupervisorRig rig;
  auto s = rig.make();
  for (int i = 0; i < 3; ++i) {
    event(*s, ev::DefaultOutputChanged{DeviceKey{"speakers.monitor"}, OutputClass::Speaker});
    rig.pass(200ms);
  }
  // The flags below are set by the event itself, while the reopen waits for a quiet pass; the
  // three moves took 600 ms together.
  EXPECT_EQ(rig.reopens, 0);
  EXPECT_TRUE(rig.live_aec_engaged->load());
  EXPECT_TRUE(rig.speaker_latch->load());
  quiet(rig, *s);
  EXPECT_EQ(rig.reopens, 1);
  EXPECT_EQ(rig.output_changes, 1);
  quiet(rig, *s);
  EXPECT_EQ(rig.reopens, 1);

  // Headphones disengage the live canceller; the latch stays.
  event(*s, ev::DefaultOutputChanged{DeviceKey{"headset.monitor"}, OutputClass::Headphone});
  EXPECT_FALSE(rig.live_aec_engaged->load());
  EXPECT_TRUE(rig.speaker_latch->load());
  quiet(rig, *s);
  EXPECT_EQ(rig.reopens, 2);
}

TEST(Supervisor, APinnedEchoChoiceIgnoresTheOutputClassButStillReopensTheSystemTrack) {
  SupervisorRig rig;
  auto s = rig.make(/*routing_pinned=*/true);
  // A pinned choice leaves both flags false, but the output has still moved, so a reopen stays
  // due.
  event(*s, ev::DefaultOutputChanged{std::nullopt, OutputClass::Unknown});
  EXPECT_FALSE(rig.live_aec_engaged->load());
  EXPECT_FALSE(rig.speaker_latch->load());
  quiet(rig, *s);
  EXPECT_EQ(rig.reopens, 1);
}

TEST(Supervisor, SuspendedTimeIsAWakeAndRestartsBothTracksEvenWhenEventsDeferTheCheck) {
  SupervisorRig rig;
  auto s = rig.make();
  quiet(rig, *s);
  // Events arrive less than a second apart around a 40 s suspend: the check
  // waits for the next quiet second and still sees the whole gap.
  event(*s, ev::ProfileChanged{"card"});
  rig.suspend(40s);
  rig.pass(300ms);
  event(*s, ev::DefaultInputChanged{std::nullopt});
  EXPECT_TRUE(rig.switches.empty());
  EXPECT_EQ(rig.reopens, 0);
  // At this pass boot time has moved 41.3 s since the last quiet one and awake time 1.3 s, a gap
  // of 40 s. Had the events in between renewed the reference times, the gap would have been lost.
  quiet(rig, *s);
  EXPECT_EQ(rig.switches, std::vector<std::string>{"usb-mic"});  // the same device, restarted
  EXPECT_EQ(rig.reopens, 1);
  EXPECT_TRUE(rig.notices().empty());  // a restart of the same device is no failover
}

// The user muted the microphone: a device that goes meanwhile is not
// replaced behind the user's back; the failover (or rebuild) comes once the
// microphone is unmuted, and only when the device is still gone.
TEST(Supervisor, AMutedMicrophoneIsFailedOverOnlyAfterTheUnmute) {
  SupervisorRig rig;
  auto s = rig.make();
  rig.mic_muted->store(true);
  // usb-mic is missing from the listing, so the device is still gone when the microphone is
  // unmuted.
  rig.sources = {mic_source("laptop-mic", "Laptop Mic")};
  event(*s, ev::DeviceRemoved{DeviceKey{"usb-mic"}});
  event(*s, ev::StreamDied{Track::Mic, StreamEnd::no_frames()});
  quiet(rig, *s);
  quiet(rig, *s);
  EXPECT_TRUE(rig.switches.empty());
  EXPECT_TRUE(rig.notices().empty());
  EXPECT_EQ(rig.active_mic->get().node_name, "usb-mic");

  rig.mic_muted->store(false);
  quiet(rig, *s);
  EXPECT_EQ(rig.switches, std::vector<std::string>{"laptop-mic"});
  EXPECT_EQ(rig.notices(), (Notices{an::MicFailedOver{"Laptop Mic", endpoint_id_hash("laptop-mic")}}));
  quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 1u) << "the deferred failover runs once";
}

TEST(Supervisor, AMicrophoneBackBeforeTheUnmuteStaysAndADeadOneIsRebuiltAfterIt) {
  SupervisorRig rig;
  auto s = rig.make();
  rig.mic_muted->store(true);
  // The rig goes on listing usb-mic, which stands for a device that came back; the choice is made
  // from the listing at the unmute, not from the earlier event.
  event(*s, ev::DeviceRemoved{DeviceKey{"usb-mic"}});
  rig.mic_muted->store(false);
  quiet(rig, *s);  // usb-mic is listed again
  EXPECT_TRUE(rig.switches.empty());

  rig.mic_muted->store(true);
  event(*s, ev::StreamDied{Track::Mic, StreamEnd::no_frames()});
  quiet(rig, *s);
  EXPECT_TRUE(rig.switches.empty());
  rig.mic_muted->store(false);
  quiet(rig, *s);
  EXPECT_EQ(rig.switches, std::vector<std::string>{"usb-mic"}) << "the first rebuild is of the same device";
}

TEST(Supervisor, AWakeIsLoggedInWholeSeconds) {
  const tavik::testing::CapturedLog log(base::LogLevel::Warn);
  SupervisorRig rig;
  auto s = rig.make();
  // The gap is rounded to the nearest second: 61.7 s reads 62, where truncation would give 61.
  rig.suspend(61700ms);
  quiet(rig, *s);
  std::vector<std::string> lines;
  for (const auto& record : log.records()) lines.push_back(record.message);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "supervisor: system woke after a 62s gap — restarting streams"),
            lines.end())
      << ::testing::PrintToString(lines);
}

TEST(Supervisor, OnlySuspendsOfFiveSecondsOrMoreCountAsAWake) {
  // The limit itself counts: 4.9 s is ignored, 5.0 s is a wake.
  for (const auto& [suspended, woke] : {std::pair{4900ms, false}, std::pair{5000ms, true}}) {
    SupervisorRig rig;
    auto s = rig.make();
    rig.suspend(suspended);
    quiet(rig, *s);
    EXPECT_EQ(rig.reopens, woke ? 1 : 0) << suspended.count();
  }
}

TEST(Supervisor, AWakeFreesExhaustedBudgetsAndEndsTheHeldRetry) {
  SupervisorRig rig;
  auto s = rig.make();
  // No time passes between these deaths: three are answered with a reopen, the fourth finds the
  // budget spent and raises the notice.
  for (int i = 0; i < 4; ++i) event(*s, ev::StreamDied{Track::System, StreamEnd::target_gone()});
  EXPECT_EQ(rig.reopens, 3);
  EXPECT_EQ(rig.notices(), (Notices{an::ReconnectFailed{Track::System}}));
  rig.suspend(60s);
  quiet(rig, *s);
  EXPECT_EQ(rig.reopens, 4);
  // Steady time has advanced by one second, far less than the 30 s after which a budget is free
  // again, so this reopen is possible because the wake freed it.
  event(*s, ev::StreamDied{Track::System, "lost"});
  EXPECT_EQ(rig.reopens, 5);
}

TEST(Supervisor, SystemStreamDeathsGetThreeReopensPerBurstThenOneFailureNotice) {
  SupervisorRig rig;
  auto s = rig.make();
  // Deaths fall at 0, 2, 4, 6 and 8 s: the first three reopen, the fourth raises the notice and
  // the fifth adds nothing.
  for (int i = 0; i < 5; ++i) {
    event(*s, ev::StreamDied{Track::System, "lost"});
    rig.pass(2s);
  }
  EXPECT_EQ(rig.reopens, 3);
  EXPECT_EQ(rig.notices(), (Notices{an::ReconnectFailed{Track::System}}));
  // 30 s after the last request the budget is free again.
  rig.pass(30s);
  event(*s, ev::StreamDied{Track::System, "lost"});
  EXPECT_EQ(rig.reopens, 4);
}

TEST(Supervisor, OwnGainWritesAndSmallChangesKeepTheBaselineQuiet) {
  SupervisorRig rig;
  auto s = rig.make();
  const DeviceKey usb{"usb-mic"};
  const std::uint32_t id = endpoint_id_hash("usb-mic");
  // The first outside change sets the baseline and re-baselines.
  event(*s, ev::VolumeChanged{usb, 0.50F, false});
  EXPECT_EQ(rig.rebaselines, 1);
  event(*s, ev::VolumeChanged{usb, 0.54F, false});
  EXPECT_EQ(rig.rebaselines, 1);
  // Compared with the baseline 0.50, not with the ignored 0.54: a step of 0.06 counts, the step of
  // 0.04 did not.
  event(*s, ev::VolumeChanged{usb, 0.56F, false});
  EXPECT_EQ(rig.rebaselines, 2);

  // Our own gain control's write echoed back within 2 s and 0.17.
  rig.pass(10s);
  {
    std::lock_guard lock(rig.own_writes->mutex);
    // Written at 9000 ms, one second before the event below, counted from the supervisor's start.
    // The event's 0.70 is 0.10 away from the 0.80 written and so taken as an echo; against the
    // baseline of 0.56 it would have counted as an outside change.
    rig.own_writes->writes.push_back(OwnVolumeWrite{id, 0.80F, 9000});
  }
  event(*s, ev::VolumeChanged{usb, 0.70F, false});
  EXPECT_EQ(rig.rebaselines, 2);
  // The baseline moved to the echoed value: 0.73 is inside its deadband.
  rig.pass(5s);
  // The write is 6 s old by now, so the echo rule no longer applies. Against 0.70 the step is
  // 0.03; against the old 0.56 it would be 0.17 and re-baseline.
  event(*s, ev::VolumeChanged{usb, 0.73F, false});
  EXPECT_EQ(rig.rebaselines, 2);
  EXPECT_TRUE(rig.notices().empty());

  // A mute is reported even at an unchanged volume; other devices are not ours.
  event(*s, ev::VolumeChanged{usb, 0.73F, true});
  event(*s, ev::VolumeChanged{DeviceKey{"laptop-mic"}, 0.1F, true});
  EXPECT_EQ(rig.notices(), (Notices{an::MicMutedExternally{}}));
  EXPECT_EQ(rig.rebaselines, 2);
}

TEST(Supervisor, ASilentMicIsRebuiltTwiceThenFailedOverAndTheBoutEndsWithARecoveryNotice) {
  SupervisorRig rig;
  auto s = rig.make();
  event(*s, ev::SilenceStarted{Track::Mic});
  // One request for each quiet pass. The bout goes on after the failover, since no end of the
  // silence was reported.
  for (int i = 0; i < 3; ++i) quiet(rig, *s);
  EXPECT_EQ(rig.switches, (std::vector<std::string>{"usb-mic", "usb-mic", "laptop-mic"}));
  EXPECT_EQ(rig.notices(), (Notices{an::MicFailedOver{"Laptop Mic", endpoint_id_hash("laptop-mic")}}));
  // A fourth request in the burst exhausts the budget, once.
  quiet(rig, *s);
  quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 3u);
  EXPECT_EQ(rig.notices(), (Notices{an::ReconnectFailed{Track::Mic}}));
  // No notice of the bout itself was raised, so its end raises none.
  event(*s, ev::SilenceEnded{Track::Mic});
  EXPECT_TRUE(rig.notices().empty());
}

TEST(Supervisor, WithoutAnotherMicTheHeldMicIsRetriedEveryFifteenSecondsUntilTheSignalReturns) {
  SupervisorRig rig;
  rig.sources = {mic_source("usb-mic", "USB Mic")};
  auto s = rig.make();
  event(*s, ev::SilenceStarted{Track::Mic});
  // Having nothing to fail over to, the third request stays on usb-mic and raises MicRetrying; the
  // wait for the next retry counts from there.
  for (int i = 0; i < 3; ++i) quiet(rig, *s);
  EXPECT_EQ(rig.switches, (std::vector<std::string>{"usb-mic", "usb-mic", "usb-mic"}));
  EXPECT_EQ(rig.notices(), (Notices{an::MicRetrying{}}));
  // The bout's next quiet pass is a fourth request: the budget is spent,
  // once, while the held retry goes on.
  for (int i = 0; i < 14; ++i) quiet(rig, *s);
  EXPECT_EQ(rig.notices(), (Notices{an::ReconnectFailed{Track::Mic}}));
  EXPECT_EQ(rig.switches.size(), 3u);
  // The third switch came at 3 s and the 14 passes lead to 17 s; this pass reaches 18 s, the full
  // 15 s after it.
  quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 4u);
  // While the held retry runs, a stream death starts no other recovery.
  event(*s, ev::StreamDied{Track::Mic, "x"});
  EXPECT_EQ(rig.switches.size(), 4u);
  // This time a notice of the bout was raised, so its end is announced.
  event(*s, ev::SilenceEnded{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicRecovered{}}));
  for (int i = 0; i < 20; ++i) quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 4u);
}

TEST(Supervisor, ASecondDeadAirBoutWithinFiveMinutesWarnsWithoutRecovering) {
  SupervisorRig rig;
  auto s = rig.make();
  event(*s, ev::DeadAirStarted{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicDeadAir{}}));
  quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 1u);
  event(*s, ev::DeadAirEnded{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicRecovered{}}));

  rig.pass(200s);
  event(*s, ev::DeadAirStarted{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicDeadAir{}}));
  for (int i = 0; i < 5; ++i) quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 1u);
  event(*s, ev::DeadAirEnded{Track::Mic});
  rig.notices();

  // The suppressed bout kept the first bout's start: 300 s after it a new
  // bout may recover again.
  rig.pass(95s);
  // This bout starts at 1 + 200 + 5 + 95 = 301 s. Counted from the suppressed bout at 201 s, only
  // 100 s would have passed and it would be suppressed too.
  event(*s, ev::DeadAirStarted{Track::Mic});
  quiet(rig, *s);
  EXPECT_EQ(rig.switches.size(), 2u);
}

TEST(Supervisor, VoiceProcessingLeavesTheMicAloneButStillReportsDeadAir) {
  SupervisorRig rig;
  rig.voice_processed->store(true);
  auto s = rig.make();
  event(*s, ev::DeviceRemoved{DeviceKey{"usb-mic"}});
  event(*s, ev::StreamDied{Track::Mic, "x"});
  event(*s, ev::StreamDied{Track::System, "x"});
  event(*s, ev::QuietStarted{Track::Mic});
  event(*s, ev::SilenceStarted{Track::Mic});
  // Longer than the 5 s limit, so without voice processing this would restart both tracks.
  rig.suspend(30s);
  for (int i = 0; i < 3; ++i) quiet(rig, *s);
  EXPECT_TRUE(rig.switches.empty());
  EXPECT_EQ(rig.reopens, 0);
  EXPECT_TRUE(rig.notices().empty());
  // Ending the silence raises nothing, as no notice of it was given; the dead air that follows is
  // still announced.
  event(*s, ev::SilenceEnded{Track::Mic});
  event(*s, ev::DeadAirStarted{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicDeadAir{}}));
}

TEST(Supervisor, AMicTheUserMutedIsNeitherRebuiltNorReportedQuiet) {
  SupervisorRig rig;
  rig.mic_muted->store(true);
  auto s = rig.make();
  event(*s, ev::QuietStarted{Track::Mic});
  event(*s, ev::DeadAirStarted{Track::Mic});
  event(*s, ev::SilenceStarted{Track::Mic});
  for (int i = 0; i < 3; ++i) quiet(rig, *s);
  EXPECT_TRUE(rig.switches.empty());
  EXPECT_TRUE(rig.notices().empty());
  rig.mic_muted->store(false);
  event(*s, ev::QuietStarted{Track::Mic});
  EXPECT_EQ(rig.notices(), (Notices{an::MicVeryQuiet{}}));
}

TEST(Supervisor, TheThreadHandlesEventsAndEndsOnStopOrWhenTheEventsEnd) {
  for (const bool by_stop : {true, false}) {
    SupervisorRig rig;
    auto [events, receiver] = make_device_event_channel();
    // Called directly rather than through make(), because spawn_supervisor runs the supervisor on
    // its own thread and without the rig's clock.
    auto context = rig.context();
    context.events = std::move(receiver);
    // The callback runs on the supervisor's thread, so it counts in an atomic instead of the rig's
    // plain integer. The counter is declared before the service and so outlives it.
    std::atomic<int> reopens{0};
    context.reopen_system = [&] {
      reopens.fetch_add(1);
      return true;
    };
    auto service = spawn_supervisor(std::move(context));
    ASSERT_NE(service, nullptr);
    events.send(ev::DefaultOutputChanged{std::nullopt, OutputClass::Speaker});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (reopens.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reopens.load(), 1);
    EXPECT_TRUE(rig.live_aec_engaged->load());
    // Dropping the sender ends the events; stop() must then return as promptly as it does for a
    // thread still waiting.
    if (!by_stop) events.reset();
    const auto before = std::chrono::steady_clock::now();
    service->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  }
}

}  // namespace
}  // namespace tavik::recorder_services

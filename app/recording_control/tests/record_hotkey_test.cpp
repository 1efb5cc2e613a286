// The record hotkey's action, called directly: its choice of microphone,
// its gates, and a start from the private PulseAudio daemon's microphone.

#include "tavik/recording_control/record_hotkey.h"

#include <gtest/gtest.h>

#include <mutex>

#include "tavik/audio_engine/capture_endpoints.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/system_sleep/sleep_inhibit.h"

namespace tavik::recording_control {
namespace {

using audio_engine::CaptureSource;
using audio_engine::SourceKind;

// Tests the hotkey first as a pure choice among hand-made sources, then as whole presses against a
// RecordingControl. In the press tests the fixture's callbacks supply the gate, the stored
// microphone and the source list, and they count the windows shown and collect the events sent.
// Tests that need real devices require the PulseAudio daemon; the one for a missing microphone and
// a failed listing replaces the source list instead. Sources made here use the node name as their
// key, and as their description when none is given.
CaptureSource source(std::string node, SourceKind kind, std::string description = "") {
  CaptureSource s;
  s.key.value = node;
  s.node_name = node;
  s.description = description.empty() ? node : description;
  s.id = audio_engine::endpoint_id_hash(node);
  s.kind = kind;
  return s;
}

TEST(HotkeyMicChoice, StoredDefaultThenSystemDefaultThenFirstMicrophone) {
  // A monitor stands first in the list on purpose: "the first microphone" must be "usb", the first
  // entry of kind Mic, and not simply the first entry.
  const HotkeySources sources{
      {source("speakers.monitor", SourceKind::Monitor, "Monitor of Speakers"), source("usb", SourceKind::Mic),
       source("builtin", SourceKind::Mic), source("wasapi-loopback", SourceKind::Monitor)},
      std::optional<std::string>("builtin")};
  const struct {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> system_default;
    std::optional<std::string> chosen;
  } cases[] = {
      {"stored default listed", "usb", "builtin", "usb"},
      {"stored default unplugged: the system default", "gone", "builtin", "builtin"},
      {"no stored default: the system default", std::nullopt, "builtin", "builtin"},
      {"system default unknown: the first microphone", std::nullopt, std::nullopt, "usb"},
      {"system default is no microphone: the first microphone", std::nullopt, "speakers.monitor", "usb"},
      // The start records its microphone from capture sources only.
      {"stored default is a monitor: the system default", "speakers.monitor", "builtin", "builtin"},
      {"stored default is a monitor, system default unknown: the first microphone", "speakers.monitor",
       std::nullopt, "usb"},
  };
  // Each case works on its own copy of the list and overrides the system default in it, so no case
  // affects the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeySources s = sources;
    s.default_mic_endpoint = c.system_default;
    const auto mic = choose_hotkey_mic(s, c.stored);
    ASSERT_TRUE(mic.has_value());
    EXPECT_EQ(mic->node_name, *c.chosen);
  }
  // Only outputs listed: no microphone.
  const HotkeySources outputs{{source("speakers.monitor", SourceKind::Monitor)}, std::nullopt};
  // With no entry of kind Mic the result is empty, even when the stored default names a listed
  // monitor. Callers have to handle having no microphone.
  EXPECT_FALSE(choose_hotkey_mic(outputs, std::nullopt).has_value());
  EXPECT_FALSE(choose_hotkey_mic(outputs, std::optional<std::string>("speakers.monitor")).has_value());
}

// Joins a RecordingControl to a hotkey whose services are callbacks into this fixture, so a test
// steers a press through the members and reads its effects from them.
class RecordHotkeyPress : public ::testing::Test {
 protected:
  struct Event {
    std::string name;
    std::string payload;
  };

  void SetUp() override {
    RecordingServices services;
    services.state = m_state;
    // The recorder's events go into the same list as the hotkey's; hotkey_events() later separates
    // them by prefix.
    services.emit = [this](std::string_view event, std::string payload) { record(event, std::move(payload)); };
    services.hour12 = [] { return false; };
    services.adjust_config = [](recorder::RecorderConfig& config, const std::optional<LiveEngineChoice>&) {
      config.inhibit_sleep = [](std::string_view reason) {
        return system_sleep::SleepInhibitGuard(std::string(reason));
      };
    };
    m_control = std::make_unique<RecordingControl>(std::move(services));

    // The gate and the stored key are read through the fixture at each press, so a test can change
    // them after SetUp.
    m_hotkey.may_record = [this] { return m_may_record; };
    m_hotkey.default_mic_key = [this] { return m_default_mic_key; };
    // Lists the real devices. A test that must run without the daemon assigns its own function
    // here before the press.
    m_hotkey.enumerate = [] {
      return record_hotkey_sources(audio_engine::list_capture_sources, audio_engine::default_capture_endpoint_id);
    };
    m_hotkey.show_main_window = [this] { ++m_main_shown; };
    m_hotkey.reveal_recording_window = [this] { ++m_revealed; };
    // The shell sends a text as a JSON string and no text as null.
    m_hotkey.emit = [this](std::string_view event, std::optional<std::string> text) {
      record(event, text ? json::write(*text).value() : std::string("null"));
    };
  }
  void TearDown() override {
    // Ends a recording that a failed assertion left running; a test that passed has already
    // stopped its own.
    if (m_control->snapshot()) (void)m_control->cancel();
    // The control's callbacks use m_mutex and m_events. Those are declared after m_control and so
    // would be destroyed before it, which is why the control is released here, while they still
    // exist.
    m_control.reset();
  }

  void record(std::string_view event, std::string payload) {
    // The lock lets events be added from another thread while a test reads the list.
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), std::move(payload)});
  }
  // The hotkey's own events, in order.
  std::vector<Event> hotkey_events() {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can examine it without holding the lock.
    std::vector<Event> out;
    for (const auto& e : m_events)
      if (e.name.starts_with("hotkey:")) out.push_back(e);
    return out;
  }

  sealfile::testing::SealedProfile m_profile;
  // Must stay below m_profile, whose path this initialiser reads.
  std::shared_ptr<foundation::AppState> m_state = foundation::new_app_state(m_profile.path());
  std::unique_ptr<RecordingControl> m_control;
  HotkeyServices m_hotkey;
  bool m_may_record = true;
  std::optional<std::string> m_default_mic_key;
  int m_main_shown = 0;
  int m_revealed = 0;
  std::mutex m_mutex;
  std::vector<Event> m_events;
};

TEST_F(RecordHotkeyPress, APressStartsARecordingFromTheMicrophone) {
  REQUIRE_PULSE_DAEMON();
  // The press is called directly on this thread, so its result can be checked as soon as it
  // returns.
  record_hotkey_pressed(*m_control, m_hotkey);
  const auto snapshot = m_control->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->state, recording::RecorderState::Recording);
  EXPECT_TRUE(snapshot->single_local_speaker);
  const auto events = hotkey_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "hotkey:started");
  // "hotkey:started" carries no text, which the emit callback writes as null.
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(m_revealed, 1);
  EXPECT_EQ(m_main_shown, 0);

  // A second press while it records only brings up the main window.
  record_hotkey_pressed(*m_control, m_hotkey);
  EXPECT_EQ(m_main_shown, 1);
  EXPECT_EQ(hotkey_events().size(), 1u);
  // The unchanged session id shows that the second press did not stop the recording and start
  // another.
  EXPECT_EQ(m_control->snapshot()->session_id, snapshot->session_id);
  ASSERT_TRUE(m_control->stop());
}

TEST_F(RecordHotkeyPress, AStoredMonitorStartsTheRecordingFromTheMicrophone) {
  REQUIRE_PULSE_DAEMON();
  // A monitor is a listed source but not a microphone, so the choice passes over it to the system
  // default.
  m_default_mic_key = "speakers.monitor";
  record_hotkey_pressed(*m_control, m_hotkey);
  const auto events = hotkey_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "hotkey:started") << events[0].payload;
  const auto snapshot = m_control->snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->state, recording::RecorderState::Recording);
  // The microphone track comes from the daemon's default microphone.
  const auto session = session_store::read_manifest(snapshot->session_root);
  ASSERT_TRUE(session) << session.error().to_string();
  EXPECT_EQ(session->manifest.mic_source_node_name, audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(m_control->stop());
}

TEST_F(RecordHotkeyPress, ClosedGatesOnlyBringUpTheMainWindow) {
  REQUIRE_PULSE_DAEMON();
  // The daemon and its microphone are available here, so the closed gate is the only thing that
  // holds back the start.
  m_may_record = false;
  record_hotkey_pressed(*m_control, m_hotkey);
  EXPECT_EQ(m_main_shown, 1);
  EXPECT_TRUE(hotkey_events().empty());
  EXPECT_FALSE(m_control->snapshot());
}

TEST_F(RecordHotkeyPress, NoMicrophoneAndAFailedListingAreToldToThePage) {
  // A listing that succeeds but holds only a monitor: this is reported as "hotkey:no-mic" without
  // a text, and not as a failed start.
  m_hotkey.enumerate = [] {
    return std::expected<HotkeySources, foundation::AppError>(
        HotkeySources{{source("speakers.monitor", SourceKind::Monitor)}, std::nullopt});
  };
  record_hotkey_pressed(*m_control, m_hotkey);
  // A listing that fails takes the other path: the event carries the error as a JSON string, a
  // general sentence followed by the cause.
  m_hotkey.enumerate = [] {
    return std::expected<HotkeySources, foundation::AppError>(
        std::unexpected(foundation::AppError::recording("list sources: PipeWire: connect: refused")));
  };
  record_hotkey_pressed(*m_control, m_hotkey);
  const auto events = hotkey_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "hotkey:no-mic");
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(events[1].name, "hotkey:start-failed");
  EXPECT_EQ(events[1].payload,
            "\"Something went wrong with the audio engine. list sources: PipeWire: connect: refused\"");
  // Both presses bring up the main window, one each, so the page is in view when it is told of the
  // problem.
  EXPECT_EQ(m_main_shown, 2);
  EXPECT_FALSE(m_control->snapshot());
}

}  // namespace
}  // namespace tavik::recording_control

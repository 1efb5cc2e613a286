// The paths of a recording's start that only a failure or a changed device
// takes: the stale microphone id found again through the stored default
// microphone, a second start refused while one runs, the one retry after
// a stale device handle, and what a failed start leaves of its folder.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "recording_commands_fixture.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/commands/settings_commands.h"
#include "tavik/foundation/profile.h"
#include "tavik/foundation/settings_store.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/testing/captured_log.h"

namespace tavik::recording_control {
namespace {

using namespace std::chrono_literals;
using audio_engine::CaptureSource;
using audio_engine::testing::feed_microphone;
using audio_engine::testing::make_tone;
using foundation::AppError;
using namespace fixtures;
using Sources = audio_engine::AudioResult<std::vector<CaptureSource>>;

// The daemon's sources, with the one of that node name changed by `change`.
Sources sources_with(std::string_view node, const std::function<void(CaptureSource&)>& change) {
  auto sources = commands::live_source_lister()();
  if (!sources) return sources;
  for (CaptureSource& source : *sources) {
    if (source.node_name == node) change(source);
  }
  return sources;
}

Sources sources_with_mic(const std::function<void(CaptureSource&)>& change) {
  return sources_with(audio_engine::testing::VIRTUAL_MIC, change);
}

// The default output's loopback as listed just before it went away: the
// recorder, which looks its number up again, no longer finds it.
Sources sources_with_a_vanished_output() {
  return sources_with(audio_engine::DEFAULT_LOOPBACK_NODE, [](CaptureSource& s) { s.id ^= 0x5a5a5a5au; });
}

class StartCore : public RecordingCommands {
 protected:
  void SetUp() override {
    commands::clear_resolved_default_mic();
    RecordingCommands::SetUp();
  }
  void TearDown() override {
    RecordingCommands::TearDown();
    commands::clear_resolved_default_mic();
  }

  // Lists the daemon's sources through the control, counting the listings.
  void list_through(std::function<Sources(int call)> list) {
    make_control([this, list = std::move(list)](RecordingServices& s) {
      s.list_sources = [this, list] { return list(++m_listings); };
    });
  }

  StartRequest request(std::uint32_t mic) const {
    StartRequest r;
    r.mic_source_id = mic;
    return r;
  }

  std::size_t logged(std::string_view text) const {
    std::size_t count = 0;
    for (const auto& record : m_log.records()) count += record.message == text ? 1 : 0;
    return count;
  }

  std::atomic<int> m_listings{0};
  tavik::testing::CapturedLog m_log;
};

// A device change gave the microphone a new number: a request that names
// the old one starts on the same device when the old number is what this
// machine's stored default microphone last resolved to. Otherwise the
// number is simply not found.
TEST_F(StartCore, AStaleMicrophoneIdIsFoundAgainThroughTheStoredDefaultMicrophoneOnly) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(440, 6));
  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  const std::uint32_t stale = mic->id + 1000;
  // The microphone's number as it was resolved (the cache of the stored
  // default microphone), and this machine's stored default microphone.
  const auto remember = [&](std::uint32_t resolved_id, const std::string& stored_key) {
    commands::clear_resolved_default_mic();
    foundation::MachineSettings settings;
    settings.default_mic_key = mic->key.value;
    (void)commands::resolve_default_mic_source(settings, [&] {
      return sources_with_mic([&](CaptureSource& s) { s.id = resolved_id; });
    });
    ASSERT_EQ(commands::resolved_default_mic(), (commands::ResolvedMic{mic->key.value, resolved_id}));
    ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [&](auto& s) { s.default_mic_key = stored_key; }));
  };
  const std::string not_found = err(AppError::recording(fmt::format("mic source {} not found", stale)));
  // A second microphone the daemon lists, stored as the default since the
  // number was resolved: a rescue through it would record the wrong one.
  auto desk_mic = audio_engine::testing::DaemonModule::load(
      {"module-remap-source", "source_name=desk_mic", "master=speakers.monitor",
       "source_properties=device.description=DeskMic"});
  ASSERT_TRUE(desk_mic);
  const auto other = audio_engine::testing::source_named("desk_mic");
  ASSERT_TRUE(other);
  ASSERT_EQ(other->kind, audio_engine::SourceKind::Mic);

  struct Refused {
    const char* what;
    std::uint32_t resolved_id;
    std::string stored_key;
  };
  for (const Refused& c : {Refused{"the default last resolved to another number", stale + 1, mic->key.value},
                           Refused{"another listed microphone is stored as the default", stale, other->key.value}}) {
    SCOPED_TRACE(c.what);
    remember(c.resolved_id, c.stored_key);
    EXPECT_EQ(start(stale), not_found);
  }
  // The stored default no longer names a listed device.
  remember(stale, mic->key.value);
  list_through([](int) { return sources_with_mic([](CaptureSource& s) { s.key.value = "renamed-endpoint"; }); });
  EXPECT_EQ(start(stale), not_found);

  make_control({});
  remember(stale, mic->key.value);
  const std::string started = start(stale);
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  EXPECT_EQ(logged(fmt::format("recording: requested mic id {} is stale — resolved stored key '{}' to id {} instead",
                               stale, mic->key.value, mic->id)),
            1u);
  const std::filesystem::path folder(answer_value(started).find("session_root")->as_string());
  const auto manifest = session_store::read_manifest(folder);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->manifest.mic_source_id, mic->id);
  EXPECT_EQ(call("cancel_recording"), ok("null"));
}

// A start while another start runs fails at once, and leaves the running
// start's flag as it was; it neither waits for it nor lists the devices.
TEST_F(StartCore, ASecondStartWhileOneIsInProgressIsRefusedAtOnce) {
  std::promise<void> listing;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  list_through([&](int call) -> Sources {
    if (call == 1) {
      listing.set_value();
      released.wait();
    }
    return std::unexpected(audio_engine::AudioError::pipewire("the daemon went away"));
  });
  auto first = std::async(std::launch::async, [this] { return m_control->start(request(5)); });
  listing.get_future().wait();
  ASSERT_TRUE(m_control->start_in_progress());

  const auto second = m_control->start(request(5));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), AppError::already_recording());
  EXPECT_TRUE(m_control->start_in_progress()) << "the refused start cleared the running start's flag";
  EXPECT_EQ(m_listings.load(), 1);

  release.set_value();
  const auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), AppError::recording("list sources: PipeWire: the daemon went away"));
  EXPECT_FALSE(m_control->start_in_progress());
}

// A device handle that went stale between the listing and the capture is
// retried once, after the devices are announced again; a second stale
// failure is the answer.
TEST_F(StartCore, AStaleDeviceHandleIsRetriedOnceAfterTheDevicesAreAnnouncedAgain) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(440, 6));
  const auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  ASSERT_TRUE(mic);
  const auto sources_changed = [this] {
    std::size_t count = 0;
    for (const Event& e : take_events()) count += e.name == "audio-sources-changed" ? 1 : 0;
    return count;
  };

  // This machine's default microphone, last resolved before the device
  // change to a number it no longer has.
  const std::uint32_t before_the_change = mic->id + 1000;
  ASSERT_TRUE(foundation::modify_machine_settings(*m_state, [&](auto& s) { s.default_mic_key = mic->key.value; }));
  {
    foundation::MachineSettings settings;
    settings.default_mic_key = mic->key.value;
    (void)commands::resolve_default_mic_source(settings, [&] {
      return sources_with_mic([&](CaptureSource& s) { s.id = before_the_change; });
    });
    ASSERT_EQ(commands::resolved_default_mic(), (commands::ResolvedMic{mic->key.value, before_the_change}));
  }

  list_through([](int call) { return call == 1 ? sources_with_a_vanished_output() : commands::live_source_lister()(); });
  const std::string started = start(mic->id);
  ASSERT_TRUE(started.starts_with("{\"ok\":")) << started;
  EXPECT_EQ(m_listings.load(), 2);
  EXPECT_EQ(sources_changed(), 1u);
  // The page, told that the devices changed, reads the default microphone
  // again: the number the device has now, not the one from before.
  EXPECT_EQ(commands::machine_settings_body(*m_state, commands::live_source_lister()).settings.default_mic_source_id,
            std::optional<std::uint32_t>(mic->id))
      << "the retry kept the default microphone's old number: the next recording would start on whatever has it now";
  std::size_t retried = 0;
  for (const auto& record : m_log.records()) {
    retried += record.message.starts_with("start_recording: stale device handle (") &&
               record.message.ends_with("); re-enumerating and retrying once");
  }
  EXPECT_EQ(retried, 1u);
  EXPECT_EQ(call("cancel_recording"), ok("null"));

  m_listings = 0;
  list_through([](int) { return sources_with_a_vanished_output(); });
  const std::string refused = start(mic->id);
  EXPECT_TRUE(refused.starts_with(R"({"err":{"kind":"Recording")")) << refused;
  EXPECT_EQ(m_listings.load(), 2) << "one retry, not more";
  EXPECT_EQ(sources_changed(), 1u);
}

// A recorder that fails to start clears the folder the attempt made, and
// leaves alone a folder that was there before it.
TEST_F(StartCore, AFailedStartKeepsAFolderThatExistedBeforeAndClearsTheOneItMade) {
  REQUIRE_PULSE_DAEMON();
  list_through([](int) { return sources_with_a_vanished_output(); });
  const std::uint32_t mic = virtual_mic_id();
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "a folder that existed" : "a new folder");
    const std::string id = existed ? "made-before" : "made-by-the-start";
    const std::filesystem::path folder = foundation::session_dir(m_profile.path(), id);
    if (existed) std::filesystem::create_directories(folder);
    const std::string refused = start(mic, fmt::format(R"(,"session_id":"{}")", id));
    EXPECT_TRUE(refused.starts_with(R"({"err":{"kind":"Recording")")) << refused;
    EXPECT_EQ(std::filesystem::is_directory(folder), existed);
  }
}

// The recorder runs, then the start details cannot be written: the start
// fails with that error, the recording is no longer counted as active and
// its folder, which holds what the recorder wrote, stays. The recorder's
// first manifest already holds the meeting's title, so a start that dies
// after it keeps the title.
TEST_F(StartCore, AFailureWhileRecordingTheStartDetailsClearsTheActiveFlagAndKeepsTheFolder) {
  REQUIRE_PULSE_DAEMON();
  auto tone = feed_microphone(make_tone(440, 6));
  std::string answer;
  {
    const syncsafe::ScopedFileFaults faults(
        [](syncsafe::FileOp op, const std::filesystem::path& path) {
          const bool notes = path.filename().string().starts_with("notes.md");
          return notes && (op == syncsafe::FileOp::Create || op == syncsafe::FileOp::Open) ? ENOSPC : 0;
        },
        [](std::uint64_t) {});
    answer = start(virtual_mic_id(), R"(,"session_id":"details-fail","notes_md":"agenda","title":" Budget review ")");
  }
  EXPECT_TRUE(answer.starts_with(R"({"err":{"kind":"Config","code":"TAVIK-E014","message":"config: write notes.md: )"))
      << answer;
  EXPECT_FALSE(m_control->recording_active());
  EXPECT_FALSE(m_control->start_in_progress());
  EXPECT_EQ(call("recording_snapshot"), ok("null"));
  const std::filesystem::path folder = foundation::session_dir(m_profile.path(), "details-fail");
  const auto recorded = session_store::read_manifest(folder);
  ASSERT_TRUE(recorded) << recorded.error().to_string();
  EXPECT_EQ(recorded->manifest.title, std::optional<std::string>("Budget review"));
  // Nothing holds the recording: the next start records.
  const std::string next = start(virtual_mic_id());
  ASSERT_TRUE(next.starts_with("{\"ok\":")) << next;
  EXPECT_TRUE(m_control->recording_active());
  EXPECT_EQ(call("cancel_recording"), ok("null"));
}

}  // namespace
}  // namespace tavik::recording_control

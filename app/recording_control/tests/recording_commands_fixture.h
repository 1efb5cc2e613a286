/*
 * Each command of a test travels the page's route: call() wraps it for a fake page, the dispatcher
 * runs it inline on the calling thread, and the one answer comes back as text. Events, parked
 * sessions and finish requests go into members that the test reads afterwards. SetUp builds a
 * control with default services, and a test that needs others calls make_control again before it
 * starts recording. JSON helpers build the expected answers and read the actual ones.
 */
#pragma once
// The recording commands on a dispatcher, as the page reaches them, with a
// sealed temporary profile: the fixture of the tests that record from the
// private PulseAudio daemon.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../shell/tests/fake_page.h"
#include "tavik/audio_engine/testing/pulse_feed.h"
#include "tavik/audio_engine/testing/pulse_harness.h"
#include "tavik/foundation/profile.h"
#include "tavik/recording_control/recording_control.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/recording_handlers.h"

namespace tavik::recording_control::fixtures {

using namespace std::chrono_literals;
using foundation::AppError;

// An absent key yields a shared default value instead of a null pointer, so a check on a missing
// member fails without crashing the test.
inline const json::Value& at(const json::Value& object, std::string_view key) {
  static const json::Value missing;
  const json::Value* member = object.find(key);
  return member != nullptr ? *member : missing;
}

inline std::string ok(std::string_view json) { return "{\"ok\":" + std::string(json) + "}"; }
inline std::string err(AppError error) { return "{\"err\":" + foundation::serialize_app_error(std::move(error)) + "}"; }

class RecordingCommands : public ::testing::Test {
 protected:
  struct Event {
    std::string name;
    std::string payload;
  };

  void SetUp() override { make_control({}); }
  // The control goes before what its services write into.
  void TearDown() override {
    // The registered handlers share the host, and the host shares the control, so dropping
    // m_control alone would not end it.
    m_dispatcher.reset();
    m_control.reset();
  }

  void make_control(std::function<void(RecordingServices&)> adjust) {
    m_control.reset();
    m_dispatcher = std::make_unique<shell::Dispatcher>([](std::function<void()> task) { task(); });
    RecordingServices services;
    services.state = m_state;
    services.emit = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(event), std::move(payload)});
    };
    services.finish_in_main_window = [this] { ++m_finish_requests; };
    services.adjust_config = [](recorder::RecorderConfig& config, const std::optional<LiveEngineChoice>&) {
      config.inhibit_sleep = [](std::string_view reason) {
        return system_sleep::SleepInhibitGuard(std::string(reason));
      };
    };
    // The folder is noted before the pin is moved away. The real parking then runs outside the
    // lock and adds to the finalize's own list, which tests clean up by session id.
    services.park_for_finalize = [this](std::string_view id, sealfile::SessionKeyPin pin) {
      {
        std::lock_guard lock(m_mutex);
        m_parked.emplace_back(id, pin.folder());
      }
      park_session_for_finalize(id, std::move(pin));
    };
    // The adjustment comes last so that it can replace any default set above.
    if (adjust) adjust(services);
    m_control = std::make_shared<RecordingControl>(std::move(services));
    auto host = std::make_shared<shell::RecordingCommandHost>();
    host->control = m_control;
    shell::register_recording_commands(*m_dispatcher, host);
  }

  // The arguments must be valid JSON, since the parse result is used unchecked. Anything but
  // exactly one answer comes back as a count, which no expected answer matches.
  std::string call(std::string_view name, std::string_view args = "{}") {
    auto page = std::make_shared<shell::testing::FakePage>();
    shell::Call c{std::string(name), *json::read<json::Value>(args), "main", page};
    m_dispatcher->handle(std::move(c));
    const auto answers = page->answers();
    return answers.size() == 1 ? answers[0] : "answered " + std::to_string(answers.size()) + " times";
  }

  // The extra fields begin with their own comma: 5 with ,"system_source_id":6 becomes
  // {"req":{"mic_source_id":5,"system_source_id":6}}.
  std::string start(std::uint32_t mic_id, std::string_view extra = "") {
    return call("start_recording", fmt::format(R"({{"req":{{"mic_source_id":{}{}}}}})", mic_id, extra));
  }

  // Taking empties the list, so the next take shows only what came in between.
  std::vector<Event> take_events() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_events, {});
  }

  // Only for a successful answer: an error has no "ok" member to read, so tests assert the prefix
  // first.
  json::Value answer_value(const std::string& answer) { return *json::read<json::Value>(answer)->find("ok"); }

  sealfile::testing::SealedProfile m_profile;
  std::shared_ptr<foundation::AppState> m_state = foundation::new_app_state(m_profile.path());
  std::unique_ptr<shell::Dispatcher> m_dispatcher;
  std::shared_ptr<RecordingControl> m_control;
  std::mutex m_mutex;
  std::vector<Event> m_events;
  std::vector<std::pair<std::string, std::filesystem::path>> m_parked;
  int m_finish_requests = 0;
};

inline std::uint32_t virtual_mic_id() {
  auto mic = audio_engine::testing::source_named(audio_engine::testing::VIRTUAL_MIC);
  return mic ? mic->id : 0;
}

}  // namespace tavik::recording_control::fixtures

// A returning user's start through the running application (an X server of
// its own, the set-up's real steps on a machine-mode vault with sealed
// meetings): every call the page sends at start, sent while the set-up
// still runs, waits for it and gets what the set-up made true (the vault
// open, the meetings readable), in the order it came; and a quit at any
// moment of the start ends the application.

#include <gtest/gtest.h>

#include <map>

#include "returning_user_start.h"

namespace tavik::shell {
namespace {

using namespace ::tavik::shell::testing;
using namespace std::chrono_literals;

// An answer without what the start's integrity pass changes meanwhile (it
// writes the deduplicated transcript that this generated library lacks, and
// the meeting reads as being finalized while it does).
std::string settled(const std::string& answer) {
  auto value = json::parse(answer);
  if (!value) return answer;
  const std::function<void(json::Value&)> drop = [&drop](json::Value& node) {
    if (node.is_object()) {
      node.as_object().erase("has_dedup");
      node.as_object().erase("state");
      for (auto& [key, child] : node.as_object()) drop(child);
    } else if (node.is_array()) {
      for (auto& child : node.as_array()) drop(child);
    }
  };
  drop(*value);
  return json::write(*value).value_or(answer);
}

TEST_F(ReturningUserStart, CallsSentWhileTheSetUpRunsWaitForItAndGetWhatItMadeTrue) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  const std::string first = m_library.sessions.front().session_id;
  run_beside(
      [&](Application& app) {
        wait_for_the_loop(app);
        if (!held->wait_entered(30s)) {
          ADD_FAILURE() << "the set-up did not reach its download queue";
          held->open();
          app.request_exit();
          return;
        }
        // Every call the page sends at start, in its order: the main
        // window's phases, the library and the first meeting's page, and
        // the hidden windows' own.
        const std::vector<std::pair<std::string, std::string>> calls = {
            {"machine_settings", "{}"},
            {"reduce_transparency", "{}"},
            {"recording_snapshot", "{}"},
            {"read_settings", "{}"},
            {"eula_status", "{}"},
            {"set_clock_hour12", R"({"hour12":false})"},
            {"resolve_close_prompt", R"({"choice":"cancel"})"},
            {"consent_status", "{}"},
            {"bootstrap_status", "{}"},
            {"vault_status", "{}"},
            {"encryption_status", "{}"},
            {"list_asr_models", "{}"},
            {"list_tags", "{}"},
            {"list_sessions", "{}"},
            {"builtin_model_status", "{}"},
            {"download_queue_status", "{}"},
            {"list_calendar_subscriptions", "{}"},
            {"tag_suggest_for_session", R"({"sessionId":")" + first + R"("})"},
            {"read_session", R"({"sessionId":")" + first + R"("})"},
            {"session_meta_get", R"({"sessionId":")" + first + R"("})"},
            {"summary_load", R"({"sessionId":")" + first + R"("})"},
            {"load_session_chapters", R"({"sessionId":")" + first + R"("})"},
            {"list_session_speakers", R"({"sessionId":")" + first + R"("})"},
            {"session_has_playback_audio", R"({"sessionId":")" + first + R"("})"},
            {"ai_jobs_list", "{}"},
            {"list_prompts", "{}"},
            {"live_chat_load", R"({"sessionId":")" + first + R"("})"},
            {"reminder_payload", "{}"},
        };
        std::vector<std::shared_ptr<testing::FakePage>> pages;
        for (const auto& [name, args] : calls) {
          pages.push_back(std::make_shared<testing::FakePage>());
          app.take_page_call(Call{name, json::parse(args).value(), "main", pages.back()});
        }
        // Two trips through the UI loop: the calls have been taken.
        wait_for_the_loop(app);
        wait_for_the_loop(app);
        std::this_thread::sleep_for(200ms);
        // All but the close question's answer, which the window may need
        // meanwhile.
        for (std::size_t i = 0; i < calls.size(); ++i) {
          if (calls[i].first == "resolve_close_prompt") {
            EXPECT_EQ(pages[i]->answers(), std::vector<std::string>{R"({"ok":null})"});
            continue;
          }
          EXPECT_TRUE(pages[i]->answers().empty()) << calls[i].first << " was answered before the set-up ran";
        }
        EXPECT_FALSE(app.set_up());

        held->open();
        (void)wait_for_answers(pages);
        EXPECT_TRUE(app.set_up());
        // The same calls once the set-up has run: an early call got what a
        // later one gets.
        std::vector<std::shared_ptr<testing::FakePage>> later;
        for (const auto& [name, args] : calls) {
          later.push_back(std::make_shared<testing::FakePage>());
          app.take_page_call(Call{name, json::parse(args).value(), "main", later.back()});
        }
        (void)wait_for_answers(later);
        app.request_exit();
        std::map<std::string, json::Value> answers;
        for (std::size_t i = 0; i < calls.size(); ++i) {
          const auto got = pages[i]->answers();
          ASSERT_EQ(got.size(), 1u) << calls[i].first;
          ASSERT_EQ(later[i]->answers().size(), 1u) << calls[i].first;
          EXPECT_EQ(settled(got.front()), settled(later[i]->answers().front())) << calls[i].first;
          auto parsed = json::parse(got.front());
          ASSERT_TRUE(parsed.has_value()) << got.front();
          if (const json::Value* ok = ok_of(*parsed)) answers[calls[i].first] = *ok;
        }
        EXPECT_EQ(json::write(answers["eula_status"]).value_or("?"), "true");
        EXPECT_EQ(json::write(answers["vault_status"]).value_or("?"), R"({"unlocked":true,"vault_exists":true})")
            << "the machine-mode vault is open";
        const json::Value* key = answers["encryption_status"].find("content_key");
        EXPECT_TRUE(key != nullptr && key->is_string() && key->as_string() == "ok");
        ASSERT_TRUE(answers["list_sessions"].is_array());
        const json::Array& rows = answers["list_sessions"].as_array();
        ASSERT_EQ(rows.size(), MEETINGS);
        for (const json::Value& row : rows) {
          const json::Value* locked = row.find("locked");
          EXPECT_TRUE(locked != nullptr && locked->is_bool() && !locked->as_bool()) << json::write(row).value_or("?");
        }
        EXPECT_TRUE(answers["read_session"].is_object()) << "the sealed meeting opens";
      },
      [held] { held->pass(); });
}

// The record hotkey is grabbed before the vault's services start (its
// content key, the migrations): a press while the set-up runs acts once the
// set-up has run, as the page's calls do, not on a half-started profile.
TEST_F(ReturningUserStart, ARecordHotkeyPressedWhileTheSetUpRunsActsOnceItHasRun) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  m_engine_step = [held] { held->pass(); };
  // No audio server answers: the press ends in "hotkey:start-failed".
  m_env.set("PULSE_SERVER", "unix:" + (m_home / "no-audio-server").string());
  run_beside([held](Application& app) {
    auto acted = std::make_shared<std::atomic<int>>(0);
    for (const char* event : {"hotkey:started", "hotkey:start-failed", "hotkey:no-mic"}) {
      app.events().listen(event, [acted](const json::Value&) { ++*acted; });
    }
    wait_for_the_loop(app);
    const bool entered = held->wait_entered(30s);
    EXPECT_TRUE(entered) << "the set-up did not reach the workflow engine's step";
    if (entered) {
      EXPECT_TRUE(press_keys("ctrl+alt+r"));
      // The press has reached the loop once a window operation queued
      // after it has run; the action would follow within moments.
      wait_for_the_loop(app);
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(acted->load(), 0) << "the press acted while the set-up ran";
      EXPECT_FALSE(app.set_up());
    }
    held->open();
    for (int i = 0; i < 3000 && acted->load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(acted->load(), entered ? 1 : 0) << "the press acts once the set-up has run";
    app.request_exit();
  });
}

TEST_F(ReturningUserStart, AQuitWhileTheSetUpRunsStartsNothingOfItsLaterSteps) {
  auto held = std::make_shared<HeldStep>();
  held->arm();
  run_beside(
      [held](Application& app) {
        wait_for_the_loop(app);
        EXPECT_TRUE(held->wait_entered(30s));
        app.request_exit();
        // The step under way ends once the loop has.
        for (int i = 0; i < 3000 && app.window_op([](WindowHost&) -> WindowResult { return {}; }); ++i) {
          std::this_thread::sleep_for(10ms);
        }
        held->open();
      },
      [held] { held->pass(); },
      [this] {
        // Nothing may come after the quit: a set-up left running would open
        // the vault within these moments.
        for (int i = 0; i < 50 && !vault::vault_is_unlocked(*m_vault); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(vault::vault_is_unlocked(*m_vault)) << "the unlock came after the quit";
      });
}

// A quit at each moment of the start (before the loop ran, during the
// vault's unlock, its services, the first paint's wait, the first screen's
// and after it) ends the application, which lets go of everything the
// set-up started: under automation (no page until a driver asks), and as a
// user starts it, the main page loading and painting, the hidden windows
// and the sync services following its first screen.
struct QuitMoment {
  int after_ms;
  bool automation;
};

class QuitDuringTheStart : public ReturningUserStart, public ::testing::WithParamInterface<QuitMoment> {
 protected:
  QuitDuringTheStart() : ReturningUserStart(vault::SEAL_KDF_PARAMS) { m_automation = GetParam().automation; }
};

TEST_P(QuitDuringTheStart, EndsTheApplication) {
  const auto after = std::chrono::milliseconds(GetParam().after_ms);
  run_beside([after](Application& app) {
    std::this_thread::sleep_for(after);
    app.request_exit();
  });
}

INSTANTIATE_TEST_SUITE_P(
    AfterMilliseconds, QuitDuringTheStart,
    ::testing::Values(QuitMoment{0, true}, QuitMoment{50, true}, QuitMoment{100, true}, QuitMoment{200, true},
                      QuitMoment{400, true}, QuitMoment{800, true}, QuitMoment{0, false}, QuitMoment{200, false},
                      QuitMoment{800, false}, QuitMoment{1500, false}, QuitMoment{3000, false}),
    [](const ::testing::TestParamInfo<QuitMoment>& info) {
      return std::to_string(info.param.after_ms) + (info.param.automation ? "ms_automation" : "ms_users_start");
    });

}  // namespace
}  // namespace tavik::shell

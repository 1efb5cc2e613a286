// Every command of the session page's actions against a session in every
// state, through the assembled application's dispatcher over a sealed
// profile: a state that does not allow the action answers its reason and
// leaves every file of the folder as it was; one that allows it lets the
// command's own body answer. read_session tells the page the state.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "fake_page.h"
#include "session_gate.h"
#include "session_states_fixture.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_locks.h"
#include "tavik/finalize/finalize_runs.h"
#include "tavik/foundation/app_error.h"
#include "tavik/json/json.h"
#include "tavik/sealfile/testing/sealed_profile.h"
#include "tavik/shell/app.h"
#include "tavik/testing/captured_log.h"
#include "tavik/vault/vault_services.h"

namespace tavik::shell {
namespace {

namespace fs = std::filesystem;
using recording_control::ALL_SESSION_STATES;
using recording_control::session_state_name;
using recording_control::SessionState;
using testing::err;

// The answers a refusing state gives, word for word.
const std::map<SessionState, std::string> REASONS = {
    {SessionState::Recording, "This meeting is still being recorded."},
    {SessionState::AwaitingRecovery,
     "This recording stopped before Tavik could finish it. Tavik is checking what was kept; try again once that "
     "is done."},
    {SessionState::Finalizing, std::string(finalize::STILL_PROCESSING)},
    {SessionState::LabelGate, "Tavik finishes this meeting once its speakers are named."},
    {SessionState::NoAudio, "No audio was recorded for this meeting."},
};

// One command of a page action, its arguments for session {id}, and what
// each state does with it, in the order of ALL_SESSION_STATES: "+" lets it
// run, "-" refuses it.
struct Row {
  std::string_view command;
  std::string_view args;
  std::string_view states;
};

//  recording, awaiting-recovery, finalizing, label-gate, finished, no-audio, audio-only, unfinished
constexpr Row TABLE[] = {
    {"summary_save_edit", R"({"sessionId":"{id}","markdown":"Pasted summary."})", "----+-++"},
    {"summary_regenerate", R"({"sessionId":"{id}"})", "----+-++"},
    {"transcribe", R"({"req":{"session_id":"{id}"}})", "----+-++"},
    {"dedup", R"({"req":["{id}"]})", "----+-++"},
    {"mark_session_complete", R"({"sessionId":"{id}"})", "----+-++"},
    {"polish", R"({"req":{"session_id":"{id}"}})", "----+-++"},
    {"repair_session", R"({"sessionId":"{id}"})", "----+-++"},
    {"split_session_at", R"({"sessionId":"{id}","cutMs":1000})", "----+-++"},
    {"truncate_session_after", R"({"sessionId":"{id}","cutMs":1000})", "----+-++"},
    {"integration_push", R"({"sessionId":"{id}","integrationId":"nowhere"})", "----+-++"},
    {"session_export_md", R"({"sessionId":"{id}"})", "---++-++"},
    {"export_session_audio", R"({"sessionId":"{id}","format":"opus","defaultFileName":"m.opus"})", "----+-++"},
    {"extract_session_chapters", R"({"req":{"session_id":"{id}"}})", "----+-++"},
    {"diarize_session", R"({"sessionId":"{id}","track":"both"})", "---++-++"},
    {"live_chat_send_stream",
     R"({"req":{"session_id":"{id}","user_text":"Who ships?"},"onToken":{"__tavik_channel":1}})", "+--++-++"},
    {"recording_finalize_and_summarize", R"({"req":{"session_id":"{id}","skip_label_gate":true}})", "--++++++"},
    {"recording_resume_finalize", R"({"req":{"session_id":"{id}","skip_label_gate":true}})", "---+++++"},
    {"retry_finalize", R"({"sessionId":"{id}"})", "-+-+++++"},
    {"live_chat_delete", R"({"sessionId":"{id}"})", "++++++++"},
    {"delete_session", R"({"sessionId":"{id}"})", "++++++++"},
};

std::string with_id(std::string_view text, const std::string& id) {
  std::string out(text);
  for (std::size_t at = out.find("{id}"); at != std::string::npos; at = out.find("{id}", at + id.size())) {
    out.replace(at, 4, id);
  }
  return out;
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(it->path(), folder).string()] = bytes.str();
  }
  return files;
}

class SessionStateCommands : public ::testing::Test {
 protected:
  SessionStateCommands() {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    options.vault = std::make_shared<vault::VaultHost>();
    options.vault->app = options.state;
    options.vault->vault = std::make_shared<vault::VaultState>();
    options.vault->vault->set_keys(vault::DecryptedKeys{});
    m_app = std::make_unique<Application>(std::move(options));
    m_app->events().listen("library:changed", [this](const json::Value& payload) {
      std::lock_guard lock(m_mutex);
      m_heard.push_back(json::write(payload).value());
    });
    // The folders below are of this run or of an earlier one by the
    // application's start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }

  std::string call(std::string_view name, const std::string& args) {
    auto page = std::make_shared<testing::FakePage>();
    m_app->commands().handle(Call{std::string(name), json::parse(args).value(), "main", page});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page->answers();
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }

  bool heard(const std::string& payload) {
    std::lock_guard lock(m_mutex);
    return std::find(m_heard.begin(), m_heard.end(), payload) != m_heard.end();
  }

  // A hand-started recovery goes on after its answer: the test waits for
  // its last word, the library's change.
  void wait_for_recovery_end(const std::string& id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const std::string finalized = R"({"kind":"finalized","session_id":")" + id + R"("})";
    const std::string updated = R"({"kind":"updated","session_id":")" + id + R"("})";
    while (!heard(finalized) && !heard(updated) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(heard(finalized) || heard(updated)) << id << ": the recovery did not end";
    while (finalize::is_finalize_running(id) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  tavik::testing::CapturedLog m_log;
  sealfile::testing::SealedProfile m_profile;
  std::unique_ptr<Application> m_app;
  std::mutex m_mutex;
  std::vector<std::string> m_heard;
};

TEST_F(SessionStateCommands, EachStateAnswersEveryActionByItsOneList) {
  namespace fx = recording_control::fixtures;
  int n = 0;
  for (const Row& row : TABLE) {
    ASSERT_EQ(row.states.size(), std::size(ALL_SESSION_STATES)) << row.command;
    for (std::size_t column = 0; column < row.states.size(); ++column) {
      const SessionState state = ALL_SESSION_STATES[column];
      const std::string id = "s" + std::to_string(++n);
      const auto held = fx::write_session_in_state(m_profile.sessions(), id, state, library::testing::Storage::Sealed);
      const fs::path folder = m_profile.sessions() / id;
      const std::string label = std::string(row.command) + " on a session " + std::string(session_state_name(state));
      const auto before = folder_files(folder);
      const std::string answer = call(row.command, with_id(row.args, id));
      if (row.states[column] == '-') {
        EXPECT_EQ(answer, err(foundation::AppError::config(REASONS.at(state)))) << label;
        EXPECT_EQ(folder_files(folder), before) << label << " changed the folder";
        continue;
      }
      if (state == SessionState::Finalizing && row.command == "recording_finalize_and_summarize") {
        // Its own launcher says that the finalize runs.
        const auto records = m_log.records();
        const std::string said = "finalize for " + id + ": a finalize of this session is already running";
        EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                [&](const auto& record) { return record.message.starts_with(said); }))
            << label << ": " << answer;
        continue;
      }
      for (const auto& [refusing, reason] : REASONS) {
        EXPECT_EQ(answer.find(reason), std::string::npos) << label << " was refused: " << answer;
      }
      if (row.command == "retry_finalize") wait_for_recovery_end(id);
    }
  }
}

// The page reads the state with the session; a folder that is no session
// (or no longer one) has none.
TEST_F(SessionStateCommands, ReadSessionSaysWhereTheSessionStands) {
  namespace fx = recording_control::fixtures;
  for (const SessionState state : ALL_SESSION_STATES) {
    const std::string id = "read-" + std::string(session_state_name(state));
    const auto held = fx::write_session_in_state(m_profile.sessions(), id, state, library::testing::Storage::Sealed);
    const auto view = json::parse(call("read_session", R"({"sessionId":")" + id + R"("})"));
    ASSERT_TRUE(view && view->is_object() && view->as_object().contains("ok")) << id;
    const json::Value* said = view->as_object().at("ok").find("state");
    ASSERT_NE(said, nullptr) << id;
    EXPECT_EQ(said->as_string(), session_state_name(state)) << id;
  }
}

// A transcription asked for by hand holds its session for its whole pass:
// held at its engine's lock (as when another session's pass holds the
// engine), it makes the session read as finalizing, and a cut, another
// pass, a grouping of voices or a hand-started recovery sent meanwhile is
// refused, where each once ran beside it on the transcript and chunks it
// was reading; once it ends, the cut runs.
TEST_F(SessionStateCommands, APassAskedForByHandHoldsItsSessionUntilItEnds) {
  namespace fx = recording_control::fixtures;
  const std::string id = "pass";
  const auto held = fx::write_session_in_state(m_profile.sessions(), id, SessionState::Finished,
                                               library::testing::Storage::Sealed);
  const std::string refused = err(foundation::AppError::config(std::string(finalize::STILL_PROCESSING)));
  std::unique_lock engine(finalize::gap_patch_lock());
  auto transcribing = std::make_shared<testing::FakePage>();
  m_app->commands().handle(Call{"transcribe", json::parse(with_id(R"({"req":{"session_id":"{id}"}})", id)).value(),
                                "main", transcribing});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!finalize::is_finalize_running(id) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto view = json::parse(call("read_session", with_id(R"({"sessionId":"{id}"})", id)));
  ASSERT_TRUE(view && view->is_object() && view->as_object().contains("ok"));
  const json::Value* said = view->as_object().at("ok").find("state");
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->as_string(), "finalizing");
  // Refused before any of them reaches the engine the pass holds.
  ASSERT_EQ(call("split_session_at", with_id(R"({"sessionId":"{id}","cutMs":1000})", id)), refused);
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"truncate_session_after", R"({"sessionId":"{id}","cutMs":1000})"},
           {"transcribe", R"({"req":{"session_id":"{id}"}})"},
           {"dedup", R"({"req":["{id}"]})"},
           {"polish", R"({"req":{"session_id":"{id}"}})"},
           {"diarize_session", R"({"sessionId":"{id}","track":"both"})"},
           {"repair_session", R"({"sessionId":"{id}"})"},
           {"retry_finalize", R"({"sessionId":"{id}"})"},
       }) {
    EXPECT_EQ(call(command, with_id(args, id)), refused) << command << " while a transcription of the session runs";
  }
  EXPECT_TRUE(transcribing->answers().empty()) << "the pass ended while its engine was held";
  engine.unlock();
  const auto answered_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (transcribing->answers().empty() && std::chrono::steady_clock::now() < answered_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(transcribing->answers().size(), 1u);
  while (finalize::is_finalize_running(id) && std::chrono::steady_clock::now() < answered_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(call("split_session_at", with_id(R"({"sessionId":"{id}","cutMs":1000})", id)), refused);
}

// The stamp the page sends after transcribing by hand a session no finalize
// finished (a crashed recording its recovery gave up on, or one a finalize
// of this run left unfinished) finishes it with its meeting audio, so that
// its page has a player and its audio exports at once.
TEST_F(SessionStateCommands, TheStampAfterAHandTranscriptionOfAnUnfinishedSessionBuildsItsAudio) {
  namespace fx = recording_control::fixtures;
  const std::string id = "stamped";
  const auto held = fx::write_session_in_state(m_profile.sessions(), id, SessionState::Unfinished,
                                               library::testing::Storage::Sealed);
  ASSERT_FALSE(fs::exists(m_profile.sessions() / id / "meeting.opus"));
  EXPECT_EQ(call("mark_session_complete", with_id(R"({"sessionId":"{id}"})", id)), R"({"ok":null})");
  EXPECT_TRUE(fs::exists(m_profile.sessions() / id / "meeting.opus"));
  EXPECT_EQ(call("session_has_playback_audio", with_id(R"({"sessionId":"{id}"})", id)), R"({"ok":true})");
  const auto view = json::parse(call("read_session", with_id(R"({"sessionId":"{id}"})", id)));
  ASSERT_TRUE(view && view->is_object() && view->as_object().contains("ok"));
  const json::Value* said = view->as_object().at("ok").find("state");
  ASSERT_NE(said, nullptr);
  EXPECT_EQ(said->as_string(), "finished");
}

// The table the page's tests read too: each page action's commands answer
// in each state as the page offers the action, and every gated command is
// called by a page action of the table or listed as the back end's alone.
TEST(SessionGate, EachStateAnswersThePageActionsAsThePageOffersThem) {
  std::ifstream in(TAVIK_SESSION_STATE_OFFERS, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const auto table = json::parse(text);
  ASSERT_TRUE(table && table->is_object()) << TAVIK_SESSION_STATE_OFFERS;
  const auto& states = table->as_object().at("states").as_array();
  ASSERT_EQ(states.size(), std::size(ALL_SESSION_STATES));
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(states[i].as_string(), session_state_name(ALL_SESSION_STATES[i]));
  }
  std::set<std::string, std::less<>> called;
  for (const json::Value& row : table->as_object().at("actions").as_array()) {
    const std::string& page = row.as_object().at("page").as_string();
    const std::string& offered = row.as_object().at("offered").as_string();
    ASSERT_EQ(offered.size(), states.size()) << page;
    for (const json::Value& command : row.as_object().at("commands").as_array()) {
      const std::string& name = command.as_string();
      called.insert(name);
      const auto action = gated_action(name);
      ASSERT_TRUE(action.has_value()) << page << " calls " << name << ", which the gate does not look at";
      for (std::size_t column = 0; column < offered.size(); ++column) {
        const SessionState state = ALL_SESSION_STATES[column];
        EXPECT_EQ(!recording_control::session_action_refusal(state, *action).has_value(), offered[column] == '+')
            << page << " (" << name << ") in " << session_state_name(state);
      }
    }
  }
  const auto& alone = table->as_object().at("back_end_only").as_object();
  for (const std::string_view name : gated_command_names()) {
    EXPECT_TRUE(called.contains(name) || alone.contains(std::string(name)))
        << name << " is gated, and neither a page action of the table calls it nor is it the back end's alone";
  }
}

// The mapping of commands to their sessions, request forms included.
TEST(SessionGate, NamesTheSessionOfEachForm) {
  EXPECT_EQ(gated_command_names().size(), std::size(TABLE));
  for (std::size_t i = 0; i < std::size(TABLE); ++i) EXPECT_EQ(gated_command_names()[i], TABLE[i].command);
}

}  // namespace
}  // namespace tavik::shell

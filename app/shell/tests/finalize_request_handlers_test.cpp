// The finalize commands' request through the assembled application's
// dispatcher: a request that does not read is refused before the body runs,
// with the invalid-args text and the reader's own words.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_page.h"
#include "tavik/foundation/app_state.h"
#include "tavik/json/json.h"
#include "tavik/shell/app.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::shell {
namespace {

// Runs a whole Application over an empty temporary profile, so the requests pass through the
// handlers that the application registers itself.
class FinalizeRequestThroughTheDispatcher : public ::testing::Test {
 protected:
  FinalizeRequestThroughTheDispatcher() {
    AppOptions options;
    options.state = foundation::new_app_state(m_profile.path());
    m_app = std::make_unique<Application>(std::move(options));
  }

  // The page's one answer; the finalize commands run on the task pool.
  std::string call(std::string name, std::string_view args) {
    auto page = std::make_shared<testing::FakePage>();
    // value() throws when a case's text is not valid JSON, which fails the test at once instead of
    // sending something else.
    m_app->commands().handle(Call{std::move(name), json::parse(args).value(), "main", page});
    // The limit only matters when no answer comes. The loop ends with the first answer, and a
    // timeout gives "(no single answer)", which matches no expected text.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (page->answers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto answers = page->answers();
    return answers.size() == 1 ? answers.front() : std::string("(no single answer)");
  }

  // Builds the full expected answer from the reader's detail, escaped as JSON, so the cases list
  // just the part that differs.
  static std::string refused(std::string_view command, std::string_view detail) {
    std::string out = "{\"err\":";
    json::append_escaped(out, "invalid args `req` for command `" + std::string(command) + "`: " + std::string(detail));
    return out + "}";
  }

  // Declared before m_app: the folder exists when the application is built and is removed only
  // after the application is gone.
  tavik::testing::TempDir m_profile;
  std::unique_ptr<Application> m_app;
};

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// A detail may contain {command} where the text repeats the command's name.
struct RequestCase {
  std::string name;
  std::string args;
  std::string detail;
};

class FinalizeRequestRefusals : public FinalizeRequestThroughTheDispatcher,
                                public ::testing::WithParamInterface<RequestCase> {};

TEST_P(FinalizeRequestRefusals, AreAnsweredWithTheReadersText) {
  // Both commands read the same request, so each case must be refused in the same words by either.
  for (const std::string command : {"recording_finalize_and_summarize", "recording_resume_finalize"}) {
    std::string detail = GetParam().detail;
    // 9 is the length of "{command}". Only the NoReq case has it, and there the detail becomes
    // "command recording_resume_finalize missing required key req" for the second command.
    if (const auto at = detail.find("{command}"); at != std::string::npos) detail.replace(at, 9, command);
    EXPECT_EQ(call(command, GetParam().args), refused(command, detail)) << command;
  }
  // Nothing of any session was touched.
  EXPECT_FALSE(std::filesystem::exists(m_profile.path() / "sessions" / "s1"));
}

// A request may be an object or an array of its four members in order: two elements are too few,
// five too many. Provider names are matched by exact case, and an object form must carry null as
// its unit content, not 1. Leaving out skip_label_gate is not the complaint in the other cases,
// but an explicit null for it is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalizeRequestRefusals,
    ::testing::Values(
        RequestCase{"ShortArray", R"({"req":["s1",null]})",
                    "invalid length 2, expected struct FinalizeRequest with 4 elements"},
        RequestCase{"LongArray", R"({"req":["s1",null,null,false,1]})",
                    "invalid length 5, expected fewer elements in array"},
        RequestCase{"ProviderInTheWrongCase", R"({"req":{"session_id":"s1","summary_provider":"Ollama"}})",
                    "unknown variant `Ollama`, expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, "
                    "`tavik_gateway`, `local`"},
        RequestCase{"ProviderObjectNotUnit", R"({"req":{"session_id":"s1","summary_provider":{"local":1}}})",
                    "invalid type: integer `1`, expected unit"},
        RequestCase{"ProviderNumber", R"({"req":{"session_id":"s1","summary_provider":3}})",
                    "invalid type: integer `3`, expected string or map"},
        RequestCase{"GateNull", R"({"req":{"session_id":"s1","skip_label_gate":null}})",
                    "invalid type: null, expected a boolean"},
        RequestCase{"MissingSession", R"({"req":{"summary_provider":"groq"}})", "missing field `session_id`"},
        RequestCase{"SessionNumber", R"({"req":{"session_id":7}})", "invalid type: integer `7`, expected a string"},
        RequestCase{"AString", R"({"req":"s1"})", "invalid type: string \"s1\", expected struct FinalizeRequest"},
        RequestCase{"NoReq", R"({})", "command {command} missing required key req"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::shell

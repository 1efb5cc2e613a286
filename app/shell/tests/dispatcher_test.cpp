/*
 * Drives Dispatcher with literal JSON calls and compares the exact text that a FakePage receives.
 * The fixture hands the dispatcher a runner that only stores tasks, so started work waits in
 * m_tasks until a test runs it; call() does both steps, and the tests about order do them by hand.
 * Echo handlers return their arguments as decoded, which lets one table of rejections and one of
 * accepted calls check command names, argument shapes and value ranges along the same path. The
 * remaining tests cover registration, the command list given to the page, and streamed channel
 * messages.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "fake_page.h"
#include "tavik/json/reader.h"
#include "tavik/json/writer.h"
#include "tavik/shell/command_registry.h"
#include "tavik/testing/captured_log.h"

namespace tavik::shell {
namespace {

using testing::FakePage;

// Text that does not read is recorded as a failure with the text itself, and an empty value is
// returned so that the test goes on instead of dereferencing a missing result.
json::Value parse(std::string_view text) {
  json::Reader reader(text);
  auto value = reader.read_value();
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : json::Value();
}

// Gives the text as a quoted JSON string, so the rejection table can hold readable words: `string
// "yes"` there becomes `string \"yes\"` inside the expected answer.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_escaped(out, text);
  return out;
}

class DispatcherTest : public ::testing::Test {
 protected:
  // The runner captures this and queues each task without running it. That makes the moment of
  // execution the test's choice, and no threads are involved.
  DispatcherTest()
      : m_dispatcher([this](std::function<void()> task) { m_tasks.push_back(std::move(task)); }) {
    // Echo handlers: they answer the arguments as the accessors read them.
    m_dispatcher.register_handler("read_session", [](CommandContext& ctx) -> CommandResult {
      // No check for a missing or mistyped value is needed in the body: the rejection table
      // expects such calls to be answered with the invalid-args text, not with a value.
      return json::Value(ctx.args.string("sessionId"));
    });
    m_dispatcher.register_handler("detach_speaker_voiceprint", [](CommandContext& ctx) -> CommandResult {
      // Reads clusterId alone, yet the table expects a call without sessionId to be refused. The
      // required keys therefore belong to the command and not to what its handler happens to read.
      return json::Value(ctx.args.u32("clusterId"));
    });
    m_dispatcher.register_handler("set_clock_hour12", [](CommandContext& ctx) -> CommandResult {
      return json::Value(ctx.args.boolean("hour12"));
    });
    m_dispatcher.register_handler("session_assign_tags", [](CommandContext& ctx) -> CommandResult {
      // Answers the length of the list, so an empty list gives 0 and can be told from a refused
      // one.
      return json::Value(static_cast<std::uint64_t>(ctx.args.string_list("tagIds").size()));
    });
    m_dispatcher.register_handler("diarize_session", [](CommandContext& ctx) -> CommandResult {
      // An absent optional and an explicit null both end up as null in the answer. The members
      // come out in key order, not in the order of assignment, so the accepted cases expect
      // "expected" before "track".
      json::Object out;
      out["track"] = ctx.args.opt_string("track") ? json::Value(*ctx.args.opt_string("track")) : json::Value();
      out["expected"] = ctx.args.opt_u32("expectedSpeakers") ? json::Value(*ctx.args.opt_u32("expectedSpeakers")) : json::Value();
      return json::Value(std::move(out));
    });
    m_dispatcher.register_handler("add_session_speaker", [](CommandContext& ctx) -> CommandResult {
      return ctx.args.opt_string("email") ? json::Value(*ctx.args.opt_string("email")) : json::Value();
    });
    m_dispatcher.register_handler("download_queue_enqueue", [](CommandContext& ctx) -> CommandResult {
      return json::Value(ctx.args.string("kind"));
    });
    m_dispatcher.register_handler("update_calendar_subscription", [](CommandContext& ctx) -> CommandResult {
      const json::Value& req = ctx.args.object("req");
      // A handler can refuse an argument itself. It passes the argument's name and the detail
      // only; the expected answer also carries the command's name, as in "invalid args `req` for
      // command `update_calendar_subscription`: missing field `id`".
      if (req.find("id") == nullptr) return std::unexpected(CommandError::invalid_args("req", "missing field `id`"));
      return req;
    });
  }

  // Dispatches one call and returns the answer it got (or "" when none).
  std::string call(std::string name, std::string_view args) {
    auto page = std::make_shared<FakePage>();
    m_dispatcher.handle(Call{std::move(name), parse(args), "main", page});
    // The exchange empties m_tasks before the first task runs. A task that queues another one then
    // does not disturb the vector being walked, and the next call starts without tasks that have
    // already run.
    for (auto& task : std::exchange(m_tasks, {})) task();
    auto answers = page->answers();
    // No answer at all is allowed here and comes back as "", which then fails the caller's
    // comparison. Two answers to one call are a failure in themselves.
    EXPECT_LE(answers.size(), 1u);
    return answers.empty() ? "" : answers.front();
  }

  // Declared before m_dispatcher because the dispatcher's runner writes to it: members are
  // destroyed in reverse order, so the list outlives the dispatcher that can still reach it.
  std::vector<std::function<void()>> m_tasks;
  Dispatcher m_dispatcher;
};

// One refused call. The text is the plain message without JSON escapes; the test adds those.
struct RejectCase {
  std::string name;
  std::string args;
  std::string text;
};

class DispatcherRejectTest : public DispatcherTest, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(DispatcherRejectTest, AnswersThePlainRejectionText) {
  // Argument and lookup failures are answered with a plain string under "err", unlike a command's
  // own AppError, which is answered with an object.
  EXPECT_EQ(call(GetParam().name, GetParam().args), "{\"err\":" + json_string(GetParam().text) + "}");
}

// Names must match exactly: another letter case, a trailing space, one extra character and the
// empty name are each not found, and the name is repeated unchanged, hence the two spaces after
// "dedup ". Arguments that are an array, as in `[1]`, give the same answer as an object without
// the key. For clusterId, -1 and 4294967296 are integers outside u32 and get "invalid value",
// while 1.5 is of the wrong kind and gets "invalid type".
INSTANTIATE_TEST_SUITE_P(
    Texts, DispatcherRejectTest,
    ::testing::Values(
        RejectCase{"Dedup", "{}", "Command Dedup not found"},
        RejectCase{"dedup ", "{}", "Command dedup  not found"},
        RejectCase{"read_sessionx", "{}", "Command read_sessionx not found"},
        RejectCase{"abcd", "{}", "Command abcd not found"},
        RejectCase{"", "{}", "Command  not found"},
        RejectCase{"session_speaker_sample_audio_bytesx", "{}", "Command session_speaker_sample_audio_bytesx not found"},
        // Known to the table but without a handler yet: the same answer.
        RejectCase{"lock_vault", "{}", "Command lock_vault not found"},
        RejectCase{"read_session", "{}",
                   "invalid args `sessionId` for command `read_session`: command read_session missing required key "
                   "sessionId"},
        RejectCase{"read_session", "{\"sessionId\":null}",
                   "invalid args `sessionId` for command `read_session`: invalid type: null, expected a string"},
        RejectCase{"read_session", "[1]",
                   "invalid args `sessionId` for command `read_session`: command read_session missing required key "
                   "sessionId"},
        RejectCase{"read_session", "{\"sessionId\":5}",
                   "invalid args `sessionId` for command `read_session`: invalid type: integer `5`, expected a string"},
        RejectCase{"set_clock_hour12", "{\"hour12\":\"yes\"}",
                   "invalid args `hour12` for command `set_clock_hour12`: invalid type: string \"yes\", expected a "
                   "boolean"},
        RejectCase{"detach_speaker_voiceprint", "{\"sessionId\":\"s\",\"clusterId\":-1}",
                   "invalid args `clusterId` for command `detach_speaker_voiceprint`: invalid value: integer `-1`, "
                   "expected u32"},
        RejectCase{"detach_speaker_voiceprint", "{\"sessionId\":\"s\",\"clusterId\":4294967296}",
                   "invalid args `clusterId` for command `detach_speaker_voiceprint`: invalid value: integer "
                   "`4294967296`, expected u32"},
        RejectCase{"detach_speaker_voiceprint", "{\"sessionId\":\"s\",\"clusterId\":1.5}",
                   "invalid args `clusterId` for command `detach_speaker_voiceprint`: invalid type: floating point "
                   "`1.5`, expected u32"},
        RejectCase{"detach_speaker_voiceprint", "{\"clusterId\":1}",
                   "invalid args `sessionId` for command `detach_speaker_voiceprint`: command "
                   "detach_speaker_voiceprint missing required key sessionId"},
        RejectCase{"diarize_session", "{\"sessionId\":\"s\",\"track\":\"left\"}",
                   "invalid args `track` for command `diarize_session`: unknown variant `left`, expected one of "
                   "`others`, `mic`, `both`"},
        RejectCase{"download_queue_enqueue", "{\"kind\":\"video\",\"id\":\"x\"}",
                   "invalid args `kind` for command `download_queue_enqueue`: unknown variant `video`, expected one "
                   "of `llm`, `asr`, `sa-assets`"},
        RejectCase{"session_assign_tags", "{\"sessionId\":\"s\",\"tagIds\":[\"a\",3]}",
                   "invalid args `tagIds` for command `session_assign_tags`: invalid type: integer `3`, expected a "
                   "string"},
        RejectCase{"session_assign_tags", "{\"sessionId\":\"s\",\"tagIds\":\"a\"}",
                   "invalid args `tagIds` for command `session_assign_tags`: invalid type: string \"a\", expected a "
                   "sequence"},
        RejectCase{"update_calendar_subscription", "{\"req\":\"x\"}",
                   "invalid args `req` for command `update_calendar_subscription`: invalid type: string \"x\", "
                   "expected struct UpdateSubscriptionRequest"},
        RejectCase{"update_calendar_subscription", "{\"req\":{\"name\":\"n\"}}",
                   "invalid args `req` for command `update_calendar_subscription`: missing field `id`"}));

// One accepted call. The ok member is raw JSON placed in the answer as it stands, so an expected
// string has to bring its own quotes, as in "\"abc\"".
struct AcceptCase {
  std::string name;
  std::string args;
  std::string ok;
};

class DispatcherAcceptTest : public DispatcherTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(DispatcherAcceptTest, RunsTheHandlerWithTheDecodedArguments) {
  EXPECT_EQ(call(GetParam().name, GetParam().args), "{\"ok\":" + GetParam().ok + "}");
}

// The counterparts of the rejections: 4294967295 is the largest u32 and passes, an unknown key
// such as "extra" is ignored, and null is accepted for the optional track and email although a
// required sessionId refuses it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, DispatcherAcceptTest,
    ::testing::Values(AcceptCase{"read_session", "{\"sessionId\":\"abc\",\"extra\":[1,2]}", "\"abc\""},
                      AcceptCase{"detach_speaker_voiceprint", "{\"sessionId\":\"s\",\"clusterId\":4294967295}",
                                 "4294967295"},
                      AcceptCase{"set_clock_hour12", "{\"hour12\":false}", "false"},
                      AcceptCase{"session_assign_tags", "{\"sessionId\":\"s\",\"tagIds\":[]}", "0"},
                      AcceptCase{"diarize_session", "{\"sessionId\":\"s\"}", "{\"expected\":null,\"track\":null}"},
                      AcceptCase{"diarize_session", "{\"sessionId\":\"s\",\"track\":null,\"expectedSpeakers\":3}",
                                 "{\"expected\":3,\"track\":null}"},
                      AcceptCase{"diarize_session", "{\"sessionId\":\"s\",\"track\":\"mic\"}",
                                 "{\"expected\":null,\"track\":\"mic\"}"},
                      AcceptCase{"add_session_speaker", "{\"sessionId\":\"s\",\"displayName\":\"A\",\"email\":null}",
                                 "null"},
                      AcceptCase{"download_queue_enqueue", "{\"kind\":\"sa-assets\",\"id\":\"x\"}", "\"sa-assets\""},
                      AcceptCase{"update_calendar_subscription", "{\"req\":{\"id\":\"c1\"}}", "{\"id\":\"c1\"}"}));

TEST_F(DispatcherTest, ACommandErrorAnswersTheAppErrorObject) {
  // The result of the registration is not checked here. If it were refused, the call below would
  // get the "not found" text and the comparison would fail.
  m_dispatcher.register_handler("resolve_close_prompt", [](CommandContext& ctx) -> CommandResult {
    return std::unexpected(CommandError(foundation::AppError::config("unknown close choice: " + ctx.args.string("choice"))));
  });
  tavik::testing::CapturedLog log;
  // An AppError keeps its structure on the way to the page. The message carries the "config: "
  // prefix of its kind, while the friendly text is the bare sentence given to AppError::config.
  EXPECT_EQ(call("resolve_close_prompt", "{\"choice\":\"Quit\"}"),
            "{\"err\":{\"kind\":\"Config\",\"code\":\"TAVIK-E014\",\"message\":\"config: unknown close choice: "
            "Quit\",\"friendly\":\"unknown close choice: Quit\"}}");
}

TEST_F(DispatcherTest, RegistrationKeepsTheFirstHandlerAndRefusesUnknownNames) {
  // A second handler for a taken name is turned down. The last check of this test proves that the
  // first one stayed, since only the echo handler answers "first".
  EXPECT_FALSE(m_dispatcher.register_handler("read_session", [](CommandContext&) -> CommandResult { return {}; }));
  EXPECT_FALSE(m_dispatcher.register_handler("not_a_command", [](CommandContext&) -> CommandResult { return {}; }));
  EXPECT_TRUE(m_dispatcher.has_handler("read_session"));
  EXPECT_FALSE(m_dispatcher.has_handler("lock_vault"));
  // The eight echo handlers of the fixture, with neither refused registration counted. Adding an
  // echo handler to the constructor means changing this number.
  EXPECT_EQ(m_dispatcher.handler_count(), 8u);
  EXPECT_EQ(call("read_session", "{\"sessionId\":\"first\"}"), "{\"ok\":\"first\"}");
}

TEST_F(DispatcherTest, ThePageLearnsExactlyTheCommandsThatHaveHandlers) {
  const auto names = m_dispatcher.handler_names();
  // Equal size, sorted order and a handler behind each name together tie the list to the
  // registered handlers. lock_vault is a known command but is left out until it has a handler.
  EXPECT_EQ(names.size(), m_dispatcher.handler_count());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const std::string& name : names) EXPECT_TRUE(m_dispatcher.has_handler(name)) << name;
  EXPECT_EQ(std::count(names.begin(), names.end(), "read_session"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "lock_vault"), 0);
  // A handler registered later is in the next list.
  ASSERT_TRUE(m_dispatcher.register_handler("lock_vault", [](CommandContext&) -> CommandResult { return {}; }));
  const auto later = m_dispatcher.handler_names();
  EXPECT_EQ(std::count(later.begin(), later.end(), "lock_vault"), 1);

  // The script is compared as text because the page evaluates it as it stands. An empty list must
  // still assign an array, so that the page finds [] and not an undefined name.
  EXPECT_EQ(command_list_script({"build_info", "read_session"}),
            "window.__TAVIK_COMMANDS__=[\"build_info\",\"read_session\"];");
  EXPECT_EQ(command_list_script({}), "window.__TAVIK_COMMANDS__=[];");
}

TEST_F(DispatcherTest, AsyncCommandsRunAsDetachedTasksAndMayAnswerInAnyOrder) {
  auto page = std::make_shared<FakePage>();
  // The two calls differ in expectedSpeakers, which the echo handler returns; that number later
  // shows which answer belongs to which call.
  m_dispatcher.handle(Call{"diarize_session", parse("{\"sessionId\":\"a\",\"expectedSpeakers\":1}"), "main", page});
  m_dispatcher.handle(Call{"diarize_session", parse("{\"sessionId\":\"b\",\"expectedSpeakers\":2}"), "main", page});
  // Nothing is answered before the runtime runs the tasks.
  EXPECT_TRUE(page->answers().empty());
  // An assertion that stops the test, because the next lines index both tasks.
  ASSERT_EQ(m_tasks.size(), 2u);
  // Run in reverse order of arrival. The page keeps answers in the order they come, so the second
  // call's answer, with 2, must stand first.
  m_tasks[1]();
  m_tasks[0]();
  EXPECT_EQ(page->answers(), (std::vector<std::string>{"{\"ok\":{\"expected\":2,\"track\":null}}",
                                                       "{\"ok\":{\"expected\":1,\"track\":null}}"}));
}

TEST_F(DispatcherTest, StreamingCommandsSendNumberedFragmentsBeforeTheAnswer) {
  // Holds a sender beyond the handler's run, to try a send after the answer has gone out.
  std::optional<ChannelSender> kept;
  m_dispatcher.register_handler("qa_ask_stream", [&kept](CommandContext& ctx) -> CommandResult {
    // The sender is fetched anew for each fragment, yet the indexes must run on as 0 and 1, so the
    // count belongs to the channel of the call and not to one sender object.
    ctx.args.channel("onToken").send("Hel");
    ctx.args.channel("onToken").send("lo \"you\"");
    kept = ctx.args.channel("onToken");
    return json::Value("done");
  });
  auto page = std::make_shared<FakePage>();
  // The channel argument is an object whose "__tavik_channel" member holds the page's channel
  // number; 7 is therefore the first field of both expected messages.
  m_dispatcher.handle(Call{"qa_ask_stream", parse("{\"req\":{},\"onToken\":{\"__tavik_channel\":7}}"), "main", page});
  for (auto& task : std::exchange(m_tasks, {})) task();
  // Each fragment travels as a JSON string with its quotes escaped: lo "you" arrives as "lo
  // \"you\"".
  EXPECT_EQ(page->messages(), (std::vector<FakePage::Message>{{7, 0, "\"Hel\""},
                                                               {7, 1, "\"lo \\\"you\\\"\""}}));
  EXPECT_EQ(page->answers(), std::vector<std::string>{"{\"ok\":\"done\"}"});
  // After the answer the page has let the channel go; nothing more is sent.
  kept->send("late");
  EXPECT_EQ(page->messages().size(), 2u);
}

}  // namespace
}  // namespace tavik::shell

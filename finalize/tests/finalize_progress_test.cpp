/*
 * Checks the data that passes between the finalize commands and their callers: the request read on
 * the way in, the progress events sent during a run and the outcome written at the end. Requests
 * run as a table, where each input is parsed as JSON first and then read, so a rejection comes
 * from the reader and not from the parser. The other tests compare exact JSON text, which makes
 * member names, member order and nulls part of what is kept.
 */
#include "tavik/finalize/finalize_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "recorded_events.h"

namespace tavik::finalize {
namespace {

using Event = std::pair<std::string, std::string>;

using providers_http::ProviderKind;

// The request from the parsed argument "req": each input with the request
// read or the whole error (parsed values carry no position).
struct RequestCase {
  std::string name;
  std::string req;
  // The alternative held decides the check: a FinalizeRequest means the input must be accepted and
  // equal it, a string means it must be refused with that whole text.
  std::variant<FinalizeRequest, std::string> expected;
};

class FinalizeRequests : public ::testing::TestWithParam<RequestCase> {};
TEST_P(FinalizeRequests, ReadAsTheCommandsGetThem) {
  const auto value = json::parse(GetParam().req);
  // Bad JSON in the table would be a mistake in the case itself, so it stops here and is not taken
  // for a refusal.
  ASSERT_TRUE(value) << GetParam().req;
  const auto read = deserialize_finalize_request(*value);
  if (const auto* error = std::get_if<std::string>(&GetParam().expected)) {
    ASSERT_FALSE(read) << GetParam().req;
    EXPECT_FALSE(read.error().has_position());
    EXPECT_EQ(read.error().to_string(), *error);
  } else {
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, std::get<FinalizeRequest>(GetParam().expected));
  }
}

// Shared by the four cases that must come out as a bare session id: optional members left out, set
// to null, joined by an unknown one, or given as a three-element array.
const FinalizeRequest ONLY_S1{"s1", std::nullopt, std::nullopt, false};
// Appended to "unknown variant `...`, " in the cases below, so the names and their order are part
// of the expected text.
const std::string PROVIDERS =
    "expected one of `groq`, `openai`, `anthropic`, `lm_studio`, `ollama`, `tavik_gateway`, `local`";

// An array is read by position: three elements suffice because the gate defaults to false, two are
// too short and five too long. Null means none for provider and model but is refused for the gate.
// A provider is a lower-case name or an object with that name as its single member and null as its
// value. An empty model stays an empty text and does not turn into none.
INSTANTIATE_TEST_SUITE_P(
    FinalizeRequestReading, FinalizeRequests,
    ::testing::Values(
        RequestCase{"OnlyASession", R"({"session_id":"s1"})", ONLY_S1},
        RequestCase{"AllFour", R"({"session_id":"s1","summary_provider":"ollama","model":"m","skip_label_gate":true})",
                    FinalizeRequest{"s1", ProviderKind::Ollama, "m", true}},
        RequestCase{"NullsAreNone", R"({"session_id":"s1","summary_provider":null,"model":null})", ONLY_S1},
        RequestCase{"UnknownMembersIgnored", R"({"session_id":"s1","extra":[1,2]})", ONLY_S1},
        RequestCase{"ProviderAsOneMemberObject", R"({"session_id":"s1","summary_provider":{"local":null}})",
                    FinalizeRequest{"s1", ProviderKind::Local, std::nullopt, false}},
        RequestCase{"EmptyTextsKept", R"({"session_id":"","model":""})", FinalizeRequest{"", std::nullopt, "", false}},
        RequestCase{"ArrayOfThree", R"(["s1",null,null])", ONLY_S1},
        RequestCase{"ArrayOfFour", R"(["s1","groq","m",true])", FinalizeRequest{"s1", ProviderKind::Groq, "m", true}},
        RequestCase{"GateNull", R"({"session_id":"s1","skip_label_gate":null})",
                    "invalid type: null, expected a boolean"},
        RequestCase{"GateText", R"({"session_id":"s1","skip_label_gate":"yes"})",
                    "invalid type: string \"yes\", expected a boolean"},
        RequestCase{"ProviderWrongCase", R"({"session_id":"s1","summary_provider":"Ollama"})",
                    "unknown variant `Ollama`, " + PROVIDERS},
        RequestCase{"ProviderUnknown", R"({"session_id":"s1","summary_provider":"nobody"})",
                    "unknown variant `nobody`, " + PROVIDERS},
        RequestCase{"ProviderObjectValueNotNull", R"({"session_id":"s1","summary_provider":{"local":true}})",
                    "invalid type: boolean `true`, expected unit"},
        RequestCase{"ProviderObjectTwoMembers", R"({"session_id":"s1","summary_provider":{"local":null,"groq":null}})",
                    "invalid value: map, expected map with a single key"},
        RequestCase{"ProviderNumber", R"({"session_id":"s1","summary_provider":1})",
                    "invalid type: integer `1`, expected string or map"},
        RequestCase{"ModelNumber", R"({"session_id":"s1","model":1.0})",
                    "invalid type: floating point `1.0`, expected a string"},
        RequestCase{"MissingSession", R"({"summary_provider":"groq"})", "missing field `session_id`"},
        RequestCase{"SessionNumber", R"({"session_id":7})", "invalid type: integer `7`, expected a string"},
        RequestCase{"ArrayOfTwo", R"(["s1",null])",
                    "invalid length 2, expected struct FinalizeRequest with 4 elements"},
        RequestCase{"EmptyArray", "[]", "invalid length 0, expected struct FinalizeRequest with 4 elements"},
        RequestCase{"ArrayOfFive", R"(["s1",null,null,false,1])", "invalid length 5, expected fewer elements in array"},
        RequestCase{"AString", R"("s1")", "invalid type: string \"s1\", expected struct FinalizeRequest"},
        RequestCase{"ANumber", "7", "invalid type: integer `7`, expected struct FinalizeRequest"},
        RequestCase{"Null", "null", "invalid type: null, expected struct FinalizeRequest"}),
    [](const auto& info) { return info.param.name; });

// Three reports must give four events, because "summarizing" alone also announces a library
// change. That change goes first, so a page that reloads the session on it has done so before it
// shows the new stage.
TEST(ProgressSinks, TheUiSinkAnnouncesTheLibraryChangeBeforeTheSummarizingProgress) {
  test::RecordedEvents events;
  UiProgressSink sink(events, "s1");
  // No message is sent as an explicit null, so the member is present in each progress event.
  sink.report({"deduping", std::nullopt, 0.6f});
  sink.report({"summarizing", std::nullopt, 0.8f});
  sink.report({"chaptering", "identifying topics", 0.88f});
  EXPECT_EQ(
      events.events(),
      (std::vector<Event>{
          {"tavik://session/s1/progress", R"({"stage":"deduping","progress":0.6,"message":null})"},
          {"library:changed", R"({"kind":"updated","session_id":"s1"})"},
          {"tavik://session/s1/progress", R"({"stage":"summarizing","progress":0.8,"message":null})"},
          {"tavik://session/s1/progress", R"({"stage":"chaptering","progress":0.88,"message":"identifying topics"})"},
      }));
}

// The status member tells the two outcomes apart, and the second member depends on it: a summary
// for a completed run, clusters for a paused one.
TEST(FinalizeOutcomeJson, BothFormsAreTaggedByStatus) {
  // A completed run without a summary still writes the member, as null.
  EXPECT_EQ(serialize_finalize_outcome(FinalizeCompleted{}).value(), R"({"status":"completed","summary":null})");
  EXPECT_EQ(serialize_finalize_outcome(FinalizeNeedsLabels{{0, 2}}).value(),
            R"({"status":"needs_labels","clusters":[0,2]})");
  // A summary that is an object must be embedded as JSON, not as a quoted string.
  const json::Value summary = json::parse(R"({"title":"Weekly"})").value();
  EXPECT_EQ(serialize_finalize_outcome(FinalizeCompleted{summary}).value(),
            R"({"status":"completed","summary":{"title":"Weekly"}})");
}

}  // namespace
}  // namespace tavik::finalize

#include "tavik/finalize/finalize_progress.h"

#include <gtest/gtest.h>

#include "recorded_events.h"

namespace tavik::finalize {
namespace {

using Event = std::pair<std::string, std::string>;

json::Result<FinalizeRequest> read_request(std::string_view text) {
  const json::Value value = json::parse(text).value();
  return read_finalize_request(value, [](std::string_view id) { return id == "openai" || id == "local"; });
}

TEST(FinalizeRequestReading, OnlyASessionIdGivesTheDefaults) {
  EXPECT_EQ(read_request(R"({"session_id":"s1"})"), (FinalizeRequest{"s1", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(read_request(R"({"session_id":"s1","summary_provider":null,"model":null,"other":3})"),
            (FinalizeRequest{"s1", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(read_request(R"({"session_id":"s1","summary_provider":"local","model":"m","skip_label_gate":true})"),
            (FinalizeRequest{"s1", "local", "m", true}));
}

TEST(FinalizeRequestReading, WrongTypesAndUnknownProvidersAreRefused) {
  for (const std::string_view text : {
           R"({"session_id":"s1","skip_label_gate":"yes"})",
           R"({"session_id":"s1","summary_provider":"nobody"})",
           R"({"session_id":7})",
           R"({"summary_provider":"local"})",
       }) {
    EXPECT_FALSE(read_request(text).has_value()) << text;
  }
}

TEST(ProgressSinks, TheUiSinkAnnouncesTheLibraryChangeBeforeTheSummarizingProgress) {
  test::RecordedEvents events;
  UiProgressSink sink(events, "s1");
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

TEST(FinalizeOutcomeJson, BothFormsAreTaggedByStatus) {
  EXPECT_EQ(serialize_finalize_outcome(FinalizeCompleted{}).value(), R"({"status":"completed","summary":null})");
  EXPECT_EQ(serialize_finalize_outcome(FinalizeNeedsLabels{{0, 2}}).value(),
            R"({"status":"needs_labels","clusters":[0,2]})");
  const json::Value summary = json::parse(R"({"title":"Weekly"})").value();
  EXPECT_EQ(serialize_finalize_outcome(FinalizeCompleted{summary}).value(),
            R"({"status":"completed","summary":{"title":"Weekly"}})");
}

}  // namespace
}  // namespace tavik::finalize

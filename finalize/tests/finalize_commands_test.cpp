// The bodies of the finalize commands the page calls on a stuck session:
// retry_finalize and finalize_recovery.

#include "tavik/finalize/finalize_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"
#include "file_helpers.h"
#include "tavik/finalize/finalize_launcher.h"
#include "tavik/finalize/finalize_status.h"

namespace tavik::finalize {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::pair<std::string, std::string>>;

// Waits (bounded) until the events hold `count` entries.
Events wait_for_events(const test::RecordedEvents& events, std::size_t count) {
  for (int i = 0; i < 6000 && events.events().size() < count; ++i) std::this_thread::sleep_for(10ms);
  return events.events();
}

// A retry forgets the recovery record, says "retrying" at once and runs
// the finalize in the background; the page learns its end from the library
// event (here a failure: the speech model does not load).
TEST(RetryFinalize, StartsTheFinalizeAgainAndTellsTheLibraryWhenItEnds) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session("stuck", {{test::speech("hello there"), test::silence(300)}});
  test::write_text(profile.models() / "ggml-base.en.bin", "not a whisper model");
  write_finalize_recovery(folder, {3, true, std::string("crashed"), 7});
  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);

  retry_finalize(app, "stuck");
  EXPECT_EQ(read_finalize_recovery(folder), FinalizeRecovery{}) << "the record is gone";
  EXPECT_EQ(wait_for_events(*events, 1),
            (Events{{"library:changed", R"({"kind":"updated","session_id":"stuck"})"}}));
  for (int i = 0; i < 500 && is_finalize_running("stuck"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_finalize_status_file(folder)->stage, "error");
}

TEST(RetryFinalize, ASessionWhoseFinalizeRunsIsLeftAlone) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session("busy", {{test::speech("hello there"), test::silence(300)}});
  const FinalizeRecovery record{1, false, std::nullopt, 9};
  write_finalize_recovery(folder, record);
  auto events = std::make_shared<test::RecordedEvents>();
  {
    auto running = claim_finalize_run(folder, "busy");
    ASSERT_TRUE(running.has_value());
    retry_finalize(test::profile_app(profile, events), "busy");
    EXPECT_EQ(read_finalize_recovery(folder), record);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(events->events().empty());
}

TEST(FinalizeRecoveryJson, IsTheRecordAsThePageReadsIt) {
  test::TestProfile profile(false);
  const auto folder = profile.make_session("s1", {{test::silence(300), test::silence(300)}});
  auto events = std::make_shared<test::RecordedEvents>();
  const auto app = test::profile_app(profile, events);
  EXPECT_EQ(finalize_recovery_json(*app, "s1"), R"({"attempts":0,"failed":false,"updated_at_unix":0})");
  write_finalize_recovery(folder, {2, true, std::string("low memory"), 17});
  EXPECT_EQ(finalize_recovery_json(*app, "s1"),
            R"({"attempts":2,"failed":true,"reason":"low memory","updated_at_unix":17})");
}

}  // namespace
}  // namespace tavik::finalize

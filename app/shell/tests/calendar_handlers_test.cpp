/*
 * Drives the calendar commands by name and JSON through a real dispatcher, with an HTTP peer
 * serving one .ics feed and a clock fixed at NOW. The fixture keeps one app state and one open
 * vault, while register_with_zone builds a new dispatcher over them. A subscription added under
 * the first zone is therefore still there under the second. The test goes from subscribe through
 * refresh, list and dismiss to delete, and the later steps need the earlier ones.
 */
#include "calendar_handlers.h"

#include <gtest/gtest.h>

#include "fake_page.h"
#include "provider_peer.h"
#include "tavik/json/json.h"
#include "tavik/testing/temp_dir.h"
#include "tavik/vault/passphrase_envelope.h"
#include "tavik/vault/vault_files.h"

namespace tavik::shell {
namespace {

constexpr std::int64_t NOW = 1719792000;  // 2024-07-01 00:00 UTC

class CalendarHandlersTest : public ::testing::Test {
 protected:
  // m_params is built in the initializer list, so its KDF parameters are in force before the body
  // creates the vault.
  CalendarHandlersTest() : m_params(vault::KdfParams{8192, 1, 1}) {
    m_state = foundation::new_app_state(m_dir.path());
    m_vault = std::make_shared<vault::VaultState>();
    EXPECT_TRUE(vault::create_vault(m_dir.path(), "violet canyon harbor drift 7 quartz lantern", *m_vault));
  }
  void register_with_zone(std::string zone) {
    // The runner calls the task at once on the calling thread, so a handler has finished by the
    // time handle returns.
    m_dispatcher = std::make_unique<Dispatcher>([](std::function<void()> t) { t(); });
    register_calendar_commands(*m_dispatcher, m_state, m_vault,
                               {.clock = [] { return NOW; }, .ca_file = std::nullopt, .local_zone = std::move(zone)});
  }
  // Sends one command and gives back its first answer, or an empty string if none came. args must
  // be valid JSON, because value() throws otherwise.
  std::string call(std::string name, std::string args) {
    auto page = std::make_shared<testing::FakePage>();
    m_dispatcher->handle(Call{std::move(name), json::parse(args).value(), "main", page});
    const auto answers = page->answers();
    return answers.empty() ? "" : answers.front();
  }

  ::tavik::testing::TempDir m_dir;
  vault::ScopedSealKdfParamsForTests m_params;
  std::unique_ptr<Dispatcher> m_dispatcher;
  std::shared_ptr<foundation::AppState> m_state;
  std::shared_ptr<vault::VaultState> m_vault;
};

TEST_F(CalendarHandlersTest, SubscribeRefreshListAndDismissThroughTheDispatcher) {
  ::tavik::testing::ProviderPeer peer;
  peer.answer("/team.ics",
              ::tavik::testing::PeerReply::text(
                  200, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\n"
                       "DTSTART;TZID=America/New_York:20240701T090000\r\nDURATION:PT15M\r\n"
                       "RRULE:FREQ=DAILY;COUNT=3\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:lunch\r\nSUMMARY:Lunch\r\n"
                       "DTSTART:20240702T120000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
  // The second pass repeats the refresh over the same stored subscription, so the count stays at 4
  // events instead of growing to 8.
  for (const std::string zone : {"America/New_York", "Asia/Kolkata"}) {
    register_with_zone(zone);
    if (zone == "America/New_York") {
      EXPECT_EQ(call("list_upcoming_events", R"({"req":{}})"), R"({"ok":[]})");
      const std::string added =
          call("add_calendar_subscription", R"({"req":{"name":"Team","url":")" + peer.origin() + R"(/team.ics"}})");
      ASSERT_TRUE(added.starts_with(R"({"ok":{"id":")")) << added;
      // The x delimiter is needed because the URL's closing parenthesis and quote would end a
      // plain raw string.
      const std::string refused =
          call("add_calendar_subscription", R"x({"req":{"name":"Bad","url":"javascript:alert(1)"}})x");
      EXPECT_TRUE(refused.starts_with(R"({"err":{)")) << refused;
      EXPECT_NE(refused.find("url must start with https://, http:// or webcal://"), std::string::npos) << refused;
    }
    // The daily rule yields three standups, and the single lunch makes four.
    EXPECT_EQ(call("refresh_calendars", "{}"), R"({"ok":{"subscriptions_scanned":1,"events_loaded":4,"errors":[]}})");
    const auto listed = json::parse(call("list_upcoming_events", R"({"req":{"days":null}})")).value();
    const auto& events = listed.find("ok")->as_array();
    ASSERT_EQ(events.size(), 4u);
    // 09:00 in New York is 13:00 UTC whatever the local zone; the floating
    // lunch follows the local zone.
    EXPECT_EQ(events[0].find("start_unix_seconds")->as_u64(), static_cast<std::uint64_t>(NOW) + 13 * 3600);
    // Noon on 2 July is 16:00 UTC in New York (UTC-4) and 06:30 UTC in Kolkata (UTC+5:30).
    const std::int64_t lunch = zone == "America/New_York" ? NOW + 86400 + 16 * 3600 : NOW + 86400 + 6 * 3600 + 1800;
    bool found_lunch = false;
    for (const auto& event : events) {
      if (event.find("uid")->as_string() == "lunch") {
        found_lunch = true;
        EXPECT_EQ(event.find("start_unix_seconds")->as_u64(), static_cast<std::uint64_t>(lunch)) << zone;
      }
    }
    EXPECT_TRUE(found_lunch);
  }
  const auto subscriptions = json::parse(call("list_calendar_subscriptions", "{}")).value();
  const std::string id = subscriptions.find("ok")->as_array().at(0).find("id")->as_string();
  // One dismissal by uid hides all three standups, so one of the four events is left.
  EXPECT_EQ(call("dismiss_calendar_event", R"({"subscriptionId":")" + id + R"(","uid":"standup"})"), R"({"ok":null})");
  const auto left = json::parse(call("list_upcoming_events", R"({"req":{"days":60}})")).value();
  ASSERT_EQ(left.find("ok")->as_array().size(), 1u);
  EXPECT_EQ(left.find("ok")->as_array().at(0).find("uid")->as_string(), "lunch");
  EXPECT_EQ(call("delete_calendar_subscription", R"({"id":")" + id + R"("})"), R"({"ok":null})");
  EXPECT_EQ(call("list_upcoming_events", R"({"req":{}})"), R"({"ok":[]})");
}

}  // namespace
}  // namespace tavik::shell

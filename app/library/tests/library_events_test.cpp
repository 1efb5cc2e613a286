/*
 * Checks how a library change is announced: as a JSON payload that goes to a sender under the name
 * library:changed, after the cached session listing has been emptied. The tests fill that cache
 * with an old title, rewrite the session, emit an event and list again. Failed sends end up in the
 * log, and the cache must be emptied all the same.
 */
#include "tavik/library/library_events.h"

#include <gtest/gtest.h>

#include "library_test_support.h"
#include "tavik/testing/captured_log.h"

namespace tavik::library {
namespace {

using test::LibraryProfile;

struct Sent {
  std::string event;
  std::string payload;
};

TEST(LibraryEventsTest, PayloadNamesTheKindThenTheSession) {
  EXPECT_EQ(library_changed_payload(LibraryChangeKind::Added, "tavik-1"), R"({"kind":"added","session_id":"tavik-1"})");
  EXPECT_EQ(library_changed_payload(LibraryChangeKind::Updated, ""), R"({"kind":"updated","session_id":""})");
  // The quote inside the id has to be escaped, or the payload would not be valid JSON.
  EXPECT_EQ(library_changed_payload(LibraryChangeKind::Finalized, "a\"b"),
            R"({"kind":"finalized","session_id":"a\"b"})");
  EXPECT_EQ(library_changed_payload(LibraryChangeKind::Deleted, "x"), R"({"kind":"deleted","session_id":"x"})");
}

TEST(LibraryEventsTest, AnEventEmptiesTheListingCacheBeforeItIsSent) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-1", 1);
  session.title = "Old";
  profile.write(session);
  // This listing fills the cache. Without it the later check for "New" would prove nothing.
  ASSERT_EQ(list_session_rows(profile.state())->at(0).title, "Old");
  session.title = "New";
  profile.write(session);

  std::vector<Sent> sent;
  // Stays empty if the sender is never called, which the comparison with "New" then reports.
  std::optional<std::string> title_seen_by_listener;
  const EventSender sender = [&](std::string_view event, std::string payload) -> std::expected<void, std::string> {
    // A listener that lists at once already sees the change.
    title_seen_by_listener = list_session_rows(profile.state())->at(0).title;
    sent.push_back({std::string(event), std::move(payload)});
    return {};
  };
  emit_library_changed(sender, LibraryChangeKind::Updated, "tavik-1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "library:changed");
  EXPECT_EQ(sent[0].payload, R"({"kind":"updated","session_id":"tavik-1"})");
  EXPECT_EQ(title_seen_by_listener, "New");
}

TEST(LibraryEventsTest, AFailedSendIsLoggedAndTheCacheIsStillEmptied) {
  LibraryProfile profile;
  auto session = test::plain_session("tavik-2", 2);
  session.title = "Old";
  profile.write(session);
  ASSERT_EQ(list_session_rows(profile.state())->at(0).title, "Old");
  session.title = "New";
  profile.write(session);

  // Starts after the setup, so the exact count of records below covers just the two emits.
  tavik::testing::CapturedLog log;
  emit_library_changed(
      [](std::string_view, std::string) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no window"));
      },
      LibraryChangeKind::Deleted, "tavik-2");
  // An empty sender is treated as a failed send with a reason of its own, instead of being called,
  // which would throw for an empty std::function.
  emit_library_changed(EventSender{}, LibraryChangeKind::Added, "tavik-3");

  const auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, base::LogLevel::Warn);
  EXPECT_EQ(records[0].target, "library_events");
  // The log spells the kind "Deleted", while the payload uses lower case.
  EXPECT_EQ(records[0].message, "emit library:changed (Deleted, tavik-2): no window");
  EXPECT_EQ(records[1].message, "emit library:changed (Added, tavik-3): no event sender");
  EXPECT_EQ(list_session_rows(profile.state())->at(0).title, "New");
}

}  // namespace
}  // namespace tavik::library

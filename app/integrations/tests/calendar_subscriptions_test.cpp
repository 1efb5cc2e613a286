/*
 * Checks the commands on calendar subscriptions and the sealed event cache that belongs to them.
 * The tests add, update, dismiss and delete through the fixture's open vault, then read the list
 * from the vault and the events from the cache file, since a change to one must show in the other.
 * Some go below the commands: they reopen the vault, seal a cache by hand, or make file operations
 * fail. Events are mostly written straight into the cache, so no feed is fetched here.
 */
#include "tavik/integrations/calendar/calendar_subscriptions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <span>

#include "calendar_fixture.h"
#include "tavik/integrations/calendar/calendar_cache.h"
#include "tavik/syncsafe/fault_injection.h"
#include "tavik/vault/unlock.h"

namespace tavik::integrations {
namespace {

using test::CalendarFixture;

commands::CalendarEvent event(std::string sub, std::string uid, std::int64_t start) {
  commands::CalendarEvent e;
  // The id is built before uid is moved from; the other order would leave it without the uid. An
  // event "u" at 100 gets the id "u@100".
  e.id = uid + "@" + std::to_string(start);
  e.uid = std::move(uid);
  e.subscription_id = std::move(sub);
  e.subscription_name = "n";
  // A fixed title that the sealing test looks for in the raw file.
  e.title = "Secret planning";
  e.start_unix_seconds = start;
  // Half an hour long, which the tests on the upcoming window rely on.
  e.end_unix_seconds = start + 1800;
  return e;
}

std::string error_text(const foundation::AppError& error) { return foundation::display_app_error(error); }

TEST_F(CalendarFixture, AddTrimsNormalisesAndColoursByCount) {
  const auto first = add("  Work  ", "  webcal://cal.example.test/a.ics  ");
  EXPECT_EQ(first.name, "Work");
  EXPECT_EQ(first.url, "https://cal.example.test/a.ics");
  EXPECT_EQ(first.id.size(), 36u);
  EXPECT_EQ(first.color_hex, "#5BA3D0");
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(add("b", "http://x.test/").url, "http://x.test/");
  EXPECT_EQ(add("c", "https://x.test/?u=webcal://y&v=webcal://z").url, "https://x.test/?u=https://y&v=webcal://z");
  // Three subscriptions exist by now and three more make six, so "seventh" gets the first one's
  // colour again.
  for (int i = 3; i < 6; ++i) add("n");
  EXPECT_EQ(add("seventh").color_hex, "#5BA3D0");
  EXPECT_EQ(list_calendar_subscriptions(m_vault)->size(), 7u);
  // The list reached the vault file: a fresh unlock sees it.
  vault::VaultState reopened;
  // Unlocks from disk into a separate state, so the count cannot come from the memory of m_vault.
  ASSERT_TRUE(vault::unlock_vault(profile(), reopened, test::PASSPHRASE));
  EXPECT_EQ(list_calendar_subscriptions(reopened)->size(), 7u);
}

TEST_F(CalendarFixture, BadRequestsAreRefusedAndChangeNothing) {
  struct Case {
    std::string name;
    std::string url;
    std::string error;
  };
  for (const Case& c : {Case{"   ", "ftp://x", "name is required"}, Case{"a", "ftp://x", std::string(BAD_CALENDAR_URL)},
                        Case{"a", "javascript:alert(1)", std::string(BAD_CALENDAR_URL)},
                        Case{"a", "HTTPS://x", std::string(BAD_CALENDAR_URL)}, Case{"a", "", std::string(BAD_CALENDAR_URL)}}) {
    const auto added = add_calendar_subscription(place(), {c.name, c.url});
    ASSERT_FALSE(added) << c.url;
    EXPECT_NE(error_text(added.error()).find(c.error), std::string::npos) << error_text(added.error());
  }
  // Checked while the list should still be empty, so a refused request that stored something would
  // show.
  EXPECT_TRUE(list_calendar_subscriptions(m_vault)->empty());
  const auto kept = add("Work");
  // A new address passes the same rule as an added one.
  const auto updated = update_calendar_subscription(place(), {.id = kept.id, .url = "ftp://x"});
  ASSERT_FALSE(updated);
  EXPECT_NE(error_text(updated.error()).find(BAD_CALENDAR_URL), std::string::npos);
  // The refused update left the old address in place.
  EXPECT_EQ(list_calendar_subscriptions(m_vault)->front().url, kept.url);
  const auto missing = update_calendar_subscription(place(), {.id = "nope"});
  ASSERT_FALSE(missing);
  EXPECT_NE(error_text(missing.error()).find("no calendar subscription nope"), std::string::npos);
}

// The refusal names the schemes the rule takes, and the rule takes every
// scheme it names: a file:// address is refused with a text that names
// http:// beside https:// and webcal://, which are all accepted.
TEST_F(CalendarFixture, TheRefusalNamesExactlyTheSchemesTheRuleTakes) {
  const auto refused = add_calendar_subscription(place(), {"Local", "file:///home/me/calendar.ics"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "url must start with https://, http:// or webcal://");
  std::vector<std::string> named;
  const std::string& text = refused.error().text();
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    std::size_t begin = at;
    while (begin > 0 && std::isalpha(static_cast<unsigned char>(text[begin - 1]))) --begin;
    named.push_back(text.substr(begin, at + 3 - begin));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"https://", "http://", "webcal://"}));
  // Tries what the text itself promised, so a scheme added to the text but not to the rule fails
  // here.
  for (const std::string& scheme : named) {
    EXPECT_TRUE(add_calendar_subscription(place(), {"Named", scheme + "calendar.example.test/a.ics"})) << scheme;
  }
  // A numeric host with a port is accepted as well.
  EXPECT_TRUE(add_calendar_subscription(place(), {"Loopback", "http://127.0.0.1:8080/a.ics"}));
}

TEST_F(CalendarFixture, UpdateAppliesOnlyTheGivenFields) {
  auto s = add("Work");
  // The tag is set by itself first, so that the next update can show a field it does not mention
  // staying as it was.
  ASSERT_TRUE(update_calendar_subscription(place(), {.id = s.id, .tag_id = " t "}));
  // A blank name or colour counts as not given and keeps the old value, while the address is
  // trimmed and normalised as on adding.
  auto updated = update_calendar_subscription(
      place(), {.id = s.id, .name = "   ", .url = " webcal://new.test/x ", .enabled = false, .color_hex = " "});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->name, "Work");
  EXPECT_EQ(updated->url, "https://new.test/x");
  EXPECT_FALSE(updated->enabled);
  EXPECT_EQ(updated->color_hex, "#5BA3D0");
  // Unlike the name and the address, the tag is kept exactly as given, spaces included.
  EXPECT_EQ(updated->tag_id, " t ");
  // An empty tag clears it; leaving the field out does not.
  updated = update_calendar_subscription(place(), {.id = s.id, .tag_id = ""});
  EXPECT_FALSE(updated->tag_id);
}

TEST_F(CalendarFixture, LockedVaultRefusesAndListsNothing) {
  vault::VaultState locked;
  const CalendarPlace place{profile(), locked};
  EXPECT_EQ(list_calendar_subscriptions(locked).error().kind(), foundation::AppErrorKind::VaultLocked);
  EXPECT_EQ(add_calendar_subscription(place, {"a", "https://x"}).error().kind(), foundation::AppErrorKind::VaultLocked);
  // The name is checked before the vault, so an empty name is reported even while the vault is
  // locked.
  EXPECT_EQ(error_text(add_calendar_subscription(place, {"", "https://x"}).error()).find("name is required") !=
                std::string::npos,
            true);
  EXPECT_EQ(dismiss_calendar_event(place, "a", "b").error().kind(), foundation::AppErrorKind::VaultLocked);
  EXPECT_EQ(delete_calendar_subscription(place, "a").error().kind(), foundation::AppErrorKind::VaultLocked);
  // Listing events gives an empty list here, where the other commands return an error.
  EXPECT_TRUE(list_upcoming_events(place, {}, 1000).empty());
}

TEST_F(CalendarFixture, CacheRoundTripsSealedAndUnreadableFilesCountAsNone) {
  // Before the first write there is no file, and that reads as no cache.
  EXPECT_FALSE(read_calendar_cache(profile(), m_vault));
  const CalendarCache cache{1, 42, {event("s", "u", 100)}};
  ASSERT_TRUE(write_calendar_cache(profile(), m_vault, cache));
  EXPECT_EQ(read_calendar_cache(profile(), m_vault), cache);
  const std::string on_disk = test::read_file(calendar_cache_path(profile()));
  EXPECT_EQ(on_disk.find("Secret planning"), std::string::npos);
  // The file is a JSON envelope whose readable start holds the version and the key-derivation
  // data; the events are inside the sealed part.
  EXPECT_TRUE(on_disk.starts_with(R"({"schema_version":1,"kdf":)")) << on_disk;
  // No temporary file may stay beside the cache after a good write.
  EXPECT_FALSE(std::filesystem::exists(calendar_cache_path(profile()).string() + ".tmp"));
  // Another passphrase, a truncated file: no cache.
  vault::VaultState other;
  other.set_passphrase("marble orchid tundra vessel 42 ember compass");
  // The right file with the wrong passphrase reads as none instead of as damaged events.
  EXPECT_FALSE(read_calendar_cache(profile(), other));
  // The stream is a temporary that closes at the end of this statement, so the half file is on
  // disk before the next read.
  std::ofstream(calendar_cache_path(profile()), std::ios::trunc) << on_disk.substr(0, on_disk.size() / 2);
  EXPECT_FALSE(read_calendar_cache(profile(), m_vault));
  EXPECT_TRUE(list_upcoming_events(place(), {}, 100).empty());
}

// One feed's bytes that are not UTF-8 never make the whole cache
// unreadable: written now, they are U+FFFD already; in a cache sealed
// before, they read as U+FFFD, and every other feed's events still list.
TEST_F(CalendarFixture, BytesThatAreNotUtf8NeverHideTheOtherEvents) {
  // First path: the bad byte goes through write_calendar_cache, which must take the event and not
  // refuse the whole cache.
  auto bad = event("s", "bad", 100);
  bad.title = "Caf\xE9";
  ASSERT_TRUE(write_calendar_cache(profile(), m_vault, {1, 42, {bad, event("t", "good", 200)}}));
  auto cache = read_calendar_cache(profile(), m_vault);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->events.size(), 2u);
  EXPECT_EQ(cache->events[0].title, "Caf\xEF\xBF\xBD");

  // Second path: the plaintext is built by hand, so the bad byte is still in it when it is sealed.
  // The raw string is broken off around that byte because escapes are not read inside a raw
  // string.
  const std::string plaintext =
      R"({"schema_version":1,"fetched_at_unix_seconds":42,"events":[)"
      R"({"id":"1","uid":"bad","subscription_id":"s","subscription_name":"n","title":"Caf)"
      "\xE9"
      R"(","start_unix_seconds":100,"end_unix_seconds":1900},)"
      R"({"id":"2","uid":"good","subscription_id":"t","subscription_name":"n","title":"Planning",)"
      R"("start_unix_seconds":200,"end_unix_seconds":2000}]})";
  // Sealed with the fixture's passphrase, so the open vault can read it like any cache of its own.
  auto envelope = vault::seal_with_passphrase(
      std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()), test::PASSPHRASE);
  ASSERT_TRUE(envelope);
  const auto bytes = json::write(*envelope);
  ASSERT_TRUE(bytes);
  std::ofstream(calendar_cache_path(profile()), std::ios::binary | std::ios::trunc) << *bytes;
  // At time 100 both events are still ahead or just starting, so both must be listed.
  const auto listed = list_upcoming_events(place(), {}, 100);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].title, "Caf\xEF\xBF\xBD");
  EXPECT_EQ(listed[1].title, "Planning");
}

// A sync client holding the cache open refuses the rename over it: the new
// cache is written in place instead. When that fails too, the old cache
// stays whole and the rename's error is returned.
TEST_F(CalendarFixture, ARefusedRenameWritesTheCacheInPlace) {
  const CalendarCache old_cache{1, 42, {event("s", "old", 100)}};
  ASSERT_TRUE(write_calendar_cache(profile(), m_vault, old_cache));
  const CalendarCache new_cache{1, 43, {event("s", "new", 200)}};
  const auto target = calendar_cache_path(profile());
  {
    // The hook returns an error number to make an operation fail and 0 to let it through. Here
    // only renames fail, so the temporary file is written but cannot replace the cache.
    const syncsafe::ScopedFileFaults held([](syncsafe::FileOp op, const auto&) {
      return op == syncsafe::FileOp::Rename ? EACCES : 0;
    }, [](std::uint64_t) {});
    ASSERT_TRUE(write_calendar_cache(profile(), m_vault, new_cache));
  }
  // Read after the block, when the faults are gone, so this sees what is really in the file.
  EXPECT_EQ(read_calendar_cache(profile(), m_vault), new_cache);
  const auto records = m_log.records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                          [](const auto& r) { return r.message.find("wrote in place") != std::string::npos; }));
  // The cache must be the only entry in its folder: the temporary file was removed even though its
  // rename failed.
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    EXPECT_EQ(entry.path(), target) << "left behind: " << entry.path();
  }
  {
    const syncsafe::ScopedFileFaults locked([&](syncsafe::FileOp op, const std::filesystem::path& path) {
      if (op == syncsafe::FileOp::Rename) return EACCES;
      // Opening or creating fails for the cache file alone, so the temporary file still works and
      // the write gets as far as the rename and then the fallback.
      return (op == syncsafe::FileOp::Create || op == syncsafe::FileOp::Open) && path == target ? EBUSY : 0;
    }, [](std::uint64_t) {});
    const auto refused = write_calendar_cache(profile(), m_vault, old_cache);
    ASSERT_FALSE(refused);
    // Permission denied comes from the rename's EACCES; the EBUSY of the fallback would show as a
    // different error.
    EXPECT_EQ(refused.error().kind(), std::errc::permission_denied);
  }
  EXPECT_EQ(read_calendar_cache(profile(), m_vault), new_cache);
}

TEST_F(CalendarFixture, DismissRemovesEveryOccurrenceAndCapsTheList) {
  const auto s = add("Work");
  const auto other = add("Home");
  ASSERT_TRUE(write_calendar_cache(
      profile(), m_vault,
      {1, 0, {event(s.id, "u1", 100), event(s.id, "u2", 200), event(s.id, "u1", 300), event(other.id, "u1", 400)}}));
  ASSERT_TRUE(dismiss_calendar_event(place(), s.id, "u1"));
  // The second dismissal succeeds and adds no duplicate, as the list check below shows.
  ASSERT_TRUE(dismiss_calendar_event(place(), s.id, "u1"));
  const auto cache = read_calendar_cache(profile(), m_vault);
  ASSERT_TRUE(cache);
  ASSERT_EQ(cache->events.size(), 2u);
  EXPECT_EQ(cache->events[0].uid, "u2");
  EXPECT_EQ(cache->events[1].subscription_id, other.id);
  EXPECT_EQ(list_calendar_subscriptions(m_vault)->front().dismissed_event_uids, std::vector<std::string>{"u1"});
  {
    // Fills the list directly in the open vault. The block ends before the next command, so the
    // keys are not still held when that command needs them.
    auto keys = m_vault.lock_keys();
    auto& dismissed = keys.slot->calendar_subscriptions.front().dismissed_event_uids;
    // u1 and x0 to x998 make exactly 1000 entries, the most the list keeps.
    for (int i = 0; i < 999; ++i) dismissed.push_back("x" + std::to_string(i));
  }
  ASSERT_TRUE(dismiss_calendar_event(place(), s.id, "last"));
  const auto list = list_calendar_subscriptions(m_vault)->front().dismissed_event_uids;
  // "last" would be entry 1001, so the oldest, u1, is dropped and x0 moves to the front.
  EXPECT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front(), "x0");
  EXPECT_EQ(list.back(), "last");
  // Deleting a subscription purges its events.
  ASSERT_TRUE(delete_calendar_subscription(place(), s.id));
  // u2 went with its subscription; the event of the other one is left.
  EXPECT_EQ(read_calendar_cache(profile(), m_vault)->events.size(), 1u);
  // A second delete finds no such subscription and is refused.
  EXPECT_FALSE(delete_calendar_subscription(place(), s.id));
}

TEST_F(CalendarFixture, UpcomingSelectsByEndAndStartAroundNow) {
  const std::int64_t now = 1'000'000;
  // The fixture events last 1800 s, so taking that off the start puts the end exactly on the limit
  // of one day ago, which still counts.
  auto ended_day_ago = event("s", "a", now - 86400 - 1800);  // ended exactly 86400 s ago
  // Ended one second earlier, and so appears in none of the lists below.
  auto ended_earlier = event("s", "b", now - 86401 - 1800);
  // 604800 s is 7 days. A start exactly on the limit is in, and the next event, one second later,
  // is out.
  auto at_span = event("s", "c", now + 604800);
  auto past_span = event("s", "d", now + 604801);
  auto one_day = event("s", "e", now + 86400);
  ASSERT_TRUE(write_calendar_cache(profile(), m_vault, {1, 0, {ended_day_ago, ended_earlier, at_span, past_span, one_day}}));
  const auto uids = [&](std::optional<std::uint32_t> days) {
    std::vector<std::string> out;
    for (const auto& e : list_upcoming_events(place(), {days}, now)) out.push_back(e.uid);
    return out;
  };
  // Without a number of days the span is 7 days. The result follows the order of the cache, so "e"
  // comes after "c" though it starts sooner.
  EXPECT_EQ(uids(std::nullopt), (std::vector<std::string>{"a", "c", "e"}));
  // Zero days behaves as one day: "e", exactly 86400 s ahead, is listed, while "c" is not.
  EXPECT_EQ(uids(0), (std::vector<std::string>{"a", "e"}));
  // A longer span moves only the far limit; "b" stays out because the look back is still one day.
  EXPECT_EQ(uids(61), (std::vector<std::string>{"a", "c", "d", "e"}));
}

}  // namespace
}  // namespace tavik::integrations

#include "tavik/integrations/calendar/feed_text.h"

#include <gtest/gtest.h>

#include "tavik/integrations/calendar/ics_feed.h"

namespace tavik::integrations::feed_text_test {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

std::string utf16le(std::u16string_view units) {
  std::string out = "\xFF\xFE";
  for (const char16_t unit : units) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

std::string utf16be(std::u16string_view units) {
  std::string out = "\xFE\xFF";
  for (const char16_t unit : units) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
  }
  return out;
}

TEST(FeedTextTest, Utf8PassesAndItsByteOrderMarkGoes) {
  EXPECT_EQ(decode_feed_text("BEGIN:VCALENDAR\r\nSUMMARY:Caf\xC3\xA9\r\n"), "BEGIN:VCALENDAR\r\nSUMMARY:Caf\xC3\xA9\r\n");
  EXPECT_EQ(decode_feed_text("\xEF\xBB\xBF" "BEGIN:VCALENDAR"), "BEGIN:VCALENDAR");
  EXPECT_EQ(decode_feed_text(""), "");
}

TEST(FeedTextTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(decode_feed_text("SUMMARY:Caf\xE9 \xFF\xFE!"), "SUMMARY:Caf" + R + " " + R + R + "!");
  EXPECT_EQ(decode_feed_text("\xEF\xBB\xBF\xC3"), R);
  EXPECT_EQ(decode_feed_text("\xED\xA0\x80"), R + R + R);  // an encoded surrogate
}

TEST(FeedTextTest, Utf16WithItsByteOrderMarkIsDecoded) {
  EXPECT_EQ(decode_feed_text(utf16le(u"BEGIN:VCALENDAR\r\nSUMMARY:Caf\u00e9 \U0001F600")),
            "BEGIN:VCALENDAR\r\nSUMMARY:Caf\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(decode_feed_text(utf16be(u"BEGIN:VCALENDAR \u20ac")), "BEGIN:VCALENDAR \xE2\x82\xAC");
  // An unpaired surrogate and an odd last byte.
  EXPECT_EQ(decode_feed_text(utf16le(std::u16string(u"a") + char16_t(0xD800) + u"b")), "a" + R + "b");
  EXPECT_EQ(decode_feed_text(utf16le(u"ab") + "x"), "ab" + R);
}

// Text made only of three-byte characters: each UTF-16 unit becomes three
// bytes, the most any unit makes.
TEST(FeedTextTest, Utf16OfThreeByteCharactersIsDecodedWhole) {
  const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
  EXPECT_EQ(decode_feed_text(utf16le(u"\u65e5\u672c\u8a9e")), japanese);
  EXPECT_EQ(decode_feed_text(utf16be(u"\u65e5\u672c\u8a9e")), japanese);
  EXPECT_EQ(decode_feed_text(utf16le(u"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e")),
            japanese + japanese + japanese);
}

std::string title_of(const std::string& body) {
  vault::CalendarSubscription subscription;
  subscription.id = "sub-1";
  const IcsFeed parsed = parse_ics_feed(decode_feed_text(body), subscription, {.now = 1719792000, .horizon = 1724976000});
  return parsed.events.size() == 1 ? parsed.events[0].title : "(" + std::to_string(parsed.events.size()) + " events)";
}

std::string event_with_summary(std::string_view summary_lines) {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20240702T090000Z\r\nSUMMARY:" +
         std::string(summary_lines) + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Writers fold at 75 bytes, which may fall inside a character: the lines
// are joined before the bytes are judged, so the character stays whole.
TEST(FeedTextTest, AFoldInsideACharacterKeepsTheCharacter) {
  EXPECT_EQ(title_of(event_with_summary("Caf\xC3\r\n \xA9 at 5 \xE2\r\n \x82\r\n \xAC")), "Caf\xC3\xA9 at 5 \xE2\x82\xAC");
  // A byte that forms no character even joined is still replaced.
  EXPECT_EQ(title_of(event_with_summary("Caf\xC3\r\n x\xFF")), "Caf" + R + "x" + R);
  // A UTF-16 feed folded between the two halves of a surrogate pair.
  EXPECT_EQ(title_of(utf16le(u"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u1\r\nDTSTART:20240702T090000Z\r\nSUMMARY:ok "
                             u"\xD83D\r\n \xDE00\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")),
            "ok \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tavik::integrations::feed_text_test

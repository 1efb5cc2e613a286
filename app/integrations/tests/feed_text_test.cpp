#include "tavik/integrations/calendar/feed_text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavik::integrations::feed_text_test

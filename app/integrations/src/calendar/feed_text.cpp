#include "tavik/integrations/calendar/feed_text.h"

#include <unicode/ustring.h>

#include <string_view>

#include "tavik/base/utf8.h"
#include "tavik/integrations/calendar/ics_text.h"

namespace tavik::integrations {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The text with its folded lines joined, for judging what its units form;
// unfolding ends every line, and the last one keeps its end as it was.
template <class Unit>
std::basic_string<Unit> joined_lines(std::basic_string_view<Unit> text) {
  std::basic_string<Unit> out = unfold_lines(text);
  if (!text.empty() && text.back() != Unit('\n')) out.pop_back();
  return out;
}

bool has_unpaired_surrogate(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    if (unit > 0xDBFF || i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
    ++i;
  }
  return false;
}

// UTF-16 code units in the given byte order to UTF-8; an unpaired
// surrogate and an odd last byte become U+FFFD. A fold may fall between
// the halves of a pair: text with an unpaired one is unfolded first.
std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
  if (has_unpaired_surrogate(units)) units = joined_lines(std::u16string_view(units));
  std::string out(units.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
  // Three bytes per unit hold any UTF-8 the units make.
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  if (bytes.size() % 2 != 0) out.append(REPLACEMENT);
  return out;
}

}  // namespace

std::string decode_feed_text(std::string body) {
  const std::string_view bytes = body;
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), true);
  if (bytes.starts_with(UTF8_BOM)) body.erase(0, UTF8_BOM.size());
  if (base::is_valid_utf8(body)) return body;
  // Writers fold at a byte count, which may fall inside a character: the
  // lines are joined first, and only bytes that form no character even
  // then are replaced.
  return base::utf8_lossy(joined_lines(std::string_view(body)));
}

}  // namespace tavik::integrations

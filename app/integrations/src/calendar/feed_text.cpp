#include "tavik/integrations/calendar/feed_text.h"

#include <unicode/ustring.h>

#include <string_view>

#include "tavik/base/utf8.h"

namespace tavik::integrations {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// UTF-16 code units in the given byte order to UTF-8; an unpaired
// surrogate and an odd last byte become U+FFFD.
std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(big_endian ? (first << 8) | second : (second << 8) | first);
  }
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
  return base::utf8_lossy(body);
}

}  // namespace tavik::integrations

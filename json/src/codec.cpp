#include "tavik/json/codec.h"

#include <cmath>

#include "tavik/base/utf8.h"

namespace tavik::json {

namespace detail {

float float_from(const Number& number) {
  // Converting the literal itself gives the nearest float; going through
  // the double first could round twice.
  float value = 0;
  const char* first = number.text.data();
  const char* last = first + number.text.size();
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range || number.text.empty()) {
    // Beyond the float range the double decides: it is either huge (an
    // infinite float) or tiny (zero), keeping its sign.
    const double wide = number.kind == Number::Kind::UInt  ? static_cast<double>(number.u)
                        : number.kind == Number::Kind::Int ? static_cast<double>(number.i)
                                                           : number.f;
    if (std::fabs(wide) > static_cast<double>(std::numeric_limits<float>::max())) {
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(wide) ? -1 : 1));
    }
    return static_cast<float>(wide);
  }
  return value;
}

}  // namespace detail

void Codec<std::filesystem::path>::write(Writer& writer, const std::filesystem::path& value) {
  const std::string& text = value.native();
  if (!base::is_valid_utf8(text)) {
    writer.fail("path contains invalid UTF-8 characters");
    writer.string(base::utf8_lossy(text));
    return;
  }
  writer.string(text);
}

}  // namespace tavik::json

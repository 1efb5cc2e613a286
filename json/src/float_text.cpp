#include "tavik/json/float_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavik::json {
namespace {

// Lays the shortest digits out the way the files of this system have always
// been written: plain decimal while the decimal point stays within
// `max_point` digits, exponent form beyond that and for tiny magnitudes.
template <class F>
void append_shortest(std::string& out, F value, int max_point, int min_point) {
  if (!std::isfinite(value)) {
    out.append(std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf");
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const char* p = buffer;
  const char* end = result.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  // Mantissa digits without the point, then the decimal exponent.
  char digits[32];
  int length = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exponent = 0;
  const char* exponent_text = p + 1;
  if (exponent_text < end && *exponent_text == '+') ++exponent_text;
  std::from_chars(exponent_text, end, exponent);
  if (length == 1 && digits[0] == '0') {
    out.append("0.0");
    return;
  }
  // value = 0.d1d2...dn * 10^point
  const int point = exponent + 1;
  const int k = point - length;
  if (k >= 0 && point <= max_point) {
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (point > 0 && point <= max_point) {
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(length - point));
  } else if (point > min_point && point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    out.push_back('e');
    char exp_text[8];
    const auto exp_result = std::to_chars(exp_text, exp_text + sizeof exp_text, point - 1);
    out.append(exp_text, exp_result.ptr);
  }
}

}  // namespace

void append_f64(std::string& out, double value) { append_shortest(out, value, 16, -5); }

void append_f32(std::string& out, float value) { append_shortest(out, value, 13, -6); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

std::string format_f32(float value) {
  std::string out;
  append_f32(out, value);
  return out;
}

}  // namespace tavik::json

#pragma once
// Shortest round-trip texts of floating-point numbers, at the width of the
// value: the fewest digits that read back as the same float or double.
// Whole values keep ".0" (1 is "1.0"); very large and very small magnitudes
// use an exponent ("1e16", "1.5e-7"). Non-finite values have no JSON text:
// they give "NaN", "inf" or "-inf" for messages, and the writer writes null.

#include <string>

namespace tavik::json {

void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);
std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace tavik::json

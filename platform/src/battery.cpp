/*
 * Looks through the entries of a power supply folder and stops at the first system battery,
 * reading each entry's one-line attribute files. Whatever cannot be read counts as no battery.
 */
#include "tavik/platform/battery.h"

#include <fstream>
#include <string>
#include <system_error>

namespace tavik::platform {

namespace {

// The first line of a sysfs attribute, or empty when it cannot be read.
std::string read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

bool has_battery_in(const std::filesystem::path& power_supply_root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(power_supply_root, ec);
  if (ec) return false;
  // A failed increment turns the iterator into the end iterator, so a listing cut short also gives
  // false.
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::filesystem::path supply = it->path();
    if (read_attribute(supply / "type") != "Battery") continue;
    // A supply without a scope file reads as empty text here and so still counts.
    if (read_attribute(supply / "scope") == "Device") continue;
    return true;
  }
  return false;
}

bool has_battery() { return has_battery_in(POWER_SUPPLY_ROOT); }

}  // namespace tavik::platform

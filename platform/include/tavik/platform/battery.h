#pragma once
// Whether the computer runs on a battery (a laptop), read from the power
// supply class of sysfs.
//
// Thread contract: any thread; every call reads sysfs afresh.

#include <filesystem>

namespace tavik::platform {

inline constexpr const char* POWER_SUPPLY_ROOT = "/sys/class/power_supply";

// True when some supply under the root has the type "Battery" and is a
// system battery: a supply whose scope is "Device" (the battery of a
// wireless mouse or headset) does not make the computer a laptop. An
// unreadable or missing root gives false.
bool has_battery_in(const std::filesystem::path& power_supply_root);

// has_battery_in(POWER_SUPPLY_ROOT).
bool has_battery();

}  // namespace tavik::platform

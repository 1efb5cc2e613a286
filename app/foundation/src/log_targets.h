#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::foundation::log_target {

constexpr std::string_view MEETING_DETECT = "meeting_detect";
constexpr std::string_view PERMISSIONS = "permissions";
constexpr std::string_view SETTINGS = "settings";
constexpr std::string_view SINGLE_INSTANCE = "single_instance";

}  // namespace tavik::foundation::log_target

#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::system_sleep::log_target {

constexpr const char* INHIBIT = "system_sleep::inhibit";
constexpr const char* LOGIND = "system_sleep::monitor::logind";
constexpr const char* SLEEP_WATCH = "sleep_watch";

}  // namespace tavik::system_sleep::log_target

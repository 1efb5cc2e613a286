#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::sync::log_target {

constexpr const char* ADVERT = "sync::advert";
constexpr const char* PERIPHERAL = "sync::peripheral";

}  // namespace tavik::sync::log_target

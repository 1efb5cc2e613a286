#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

namespace tavik::providers_http::log_target {

constexpr const char* DOWNLOADS = "downloads";

}  // namespace tavik::providers_http::log_target

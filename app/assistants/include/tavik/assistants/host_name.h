#pragma once
// is_valid_host_name: whether a text can serve as a DNS host name (the
// pairing advertisement checks "<host>.local" with it before advertising):
// 1 to 253 bytes of dot-separated labels of 1 to 63 ASCII letters, digits
// and inner hyphens; a text of only digits and dots must be a dotted-quad
// IPv4 address.
//
// Thread contract: pure; any thread.

#include <string_view>

namespace tavik::assistants {

bool is_valid_host_name(std::string_view text);

}  // namespace tavik::assistants

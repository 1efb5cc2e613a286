#pragma once
// A URL fit for a log line or an error text: without the "user:password@"
// part a base URL may carry, which is a credential.
//
// Pure; any thread.

#include <string>
#include <string_view>

namespace tavik::summarize {

std::string loggable_url(std::string_view url);

}  // namespace tavik::summarize

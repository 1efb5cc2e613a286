#pragma once
// The log targets of this library: the prefix a reader filters its lines by.

#include <string_view>

namespace tavik::integrations::log_target {

constexpr std::string_view WORKFLOW_ENGINE = "commands::workflow_engine";

}  // namespace tavik::integrations::log_target

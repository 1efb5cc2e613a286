#pragma once
// The worker's command line:
//   tavik-llm --probe                       report this computer's devices
//   tavik-llm --model <file> --ctx <tokens>  serve the model
//
// Thread contract: pure.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "serve_loop.h"

namespace tavik::llm_worker {

struct ProbeMode {};
using WorkerMode = std::variant<ProbeMode, ServeOptions>;

// The error is the text shown before the usage.
std::expected<WorkerMode, std::string> read_command_line(std::span<const std::string_view> arguments);

inline constexpr std::string_view USAGE = "usage: tavik-llm --probe | tavik-llm --model <file.gguf> --ctx <tokens>";

}  // namespace tavik::llm_worker

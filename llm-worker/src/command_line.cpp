/*
 * Reads the arguments from left to right as name and value pairs and returns the chosen mode, or
 * the text of the first error. Both options are required in either order, and a repeated one
 * overwrites the earlier value.
 */
#include "command_line.h"

#include <charconv>

namespace tavik::llm_worker {

std::expected<WorkerMode, std::string> read_command_line(std::span<const std::string_view> arguments) {
  // Accepted only on its own; next to other arguments, --probe is refused below as unknown.
  if (arguments.size() == 1 && arguments[0] == "--probe") return ProbeMode{};
  ServeOptions options;
  bool has_model = false;
  bool has_context = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument != "--model" && argument != "--ctx") return std::unexpected("unknown argument " + std::string(argument));
    if (i + 1 == arguments.size()) return std::unexpected(std::string(argument) + " needs a value");
    // Whatever follows is taken as the value, even if it looks like an option.
    const std::string_view value = arguments[++i];
    if (argument == "--model") {
      options.model = std::filesystem::path(std::string(value));
      has_model = true;
      continue;
    }
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.context_tokens);
    // Checking the end refuses a number with trailing text, such as 4096k.
    if (error != std::errc() || end != value.data() + value.size() || options.context_tokens == 0) {
      return std::unexpected("--ctx needs a positive number of tokens, not " + std::string(value));
    }
    has_context = true;
  }
  if (!has_model || !has_context) return std::unexpected(std::string("--model and --ctx are both needed"));
  return options;
}

}  // namespace tavik::llm_worker

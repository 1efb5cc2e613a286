/*
 * Locates, checks and renames model files, and reads the environment settings for the model folder
 * and the live trace. Problems come back as false, a fallback value or an error text. The two
 * functions for whisper file names undo each other for an ordinary model name.
 */
#include "tavik/providers_local/model_files.h"

#include <cstdlib>

#include "tavik/base/utf8.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::providers_local {

bool all_model_files_present(const std::filesystem::path& folder, const std::vector<ModelFileEntry>& entries) {
  // An empty list would fall through the loop and make a model without files look present.
  if (entries.empty()) return false;
  for (const auto& entry : entries) {
    std::error_code ec;
    // status() follows symbolic links, so a link to a file is accepted when the size of its target
    // fits.
    const auto status = std::filesystem::status(folder / entry.file_name, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return false;
    const auto size = std::filesystem::file_size(folder / entry.file_name, ec);
    if (ec || size != entry.size_bytes) return false;
  }
  return true;
}

std::expected<std::filesystem::path, std::string> retry_model_file_op(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to) {
  auto renamed = syncsafe::syncsafe_rename(from, to);
  if (!renamed) {
    return std::unexpected("rename " + base::utf8_lossy(from.native()) + " -> " + base::utf8_lossy(to.native()) + ": " +
                           renamed.error().to_string());
  }
  return to;
}

bool live_trace_enabled() {
  // The variable is read once, on the first call, so later changes have no effect; any valid UTF-8
  // text turns the trace on, even "0".
  static const bool enabled = [] {
    const char* value = std::getenv("TAVIK_LIVE_TRACE");
    return value != nullptr && base::is_valid_utf8(value);
  }();
  return enabled;
}

std::filesystem::path whisper_model_dir(const std::filesystem::path& profile_models_dir) {
  const char* overridden = std::getenv("TAVIK_WHISPER_MODEL_DIR");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  return profile_models_dir;
}

std::string whisper_model_file_name(std::string_view model_name) { return "ggml-" + std::string(model_name) + ".bin"; }

std::string whisper_model_name_from_file(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  constexpr std::string_view prefix = "ggml-";
  constexpr std::string_view suffix = ".bin";
  // The strict comparison leaves at least one character for the name: "ggml-small.bin" gives
  // "small", while "ggml-.bin" gets the default.
  if (name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
      base::is_valid_utf8(name)) {
    return name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  }
  return "base.en";
}

}  // namespace tavik::providers_local

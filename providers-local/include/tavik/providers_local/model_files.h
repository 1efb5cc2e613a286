#pragma once
// Small services the speech models share: whether a model's files are all
// on disk, the retrying rename that finishes a downloaded model file, where
// Whisper model files are looked for, and the switch for live recognition
// trace lines. All may be called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::providers_local {

// One file of a model as the model catalogue lists it.
struct ModelFileEntry {
  std::string file_name;  // relative to the model's folder
  std::string sha256;     // 64 lowercase hexadecimal characters; downloads check it
  std::uint64_t size_bytes = 0;
  bool operator==(const ModelFileEntry&) const = default;
};

// True when the list is not empty and every listed file exists (links
// followed), is not a folder and has exactly the listed size. The digest
// plays no part: downloads verify it.
bool all_model_files_present(const std::filesystem::path& folder, const std::vector<ModelFileEntry>& entries);

// Renames `from` over `to` under the file operations' retry policy and
// returns `to`; fails with "rename <from> -> <to>: <reason>". The source
// stays in place on failure.
std::expected<std::filesystem::path, std::string> retry_model_file_op(const std::filesystem::path& from,
                                                                      const std::filesystem::path& to);

// Whether TAVIK_LIVE_TRACE is set to any UTF-8 value (the empty value
// included). Read once per process; later changes have no effect.
bool live_trace_enabled();

// Where Whisper model files are looked for: TAVIK_WHISPER_MODEL_DIR when it
// is set and not empty, else the profile's models folder.
std::filesystem::path whisper_model_dir(const std::filesystem::path& profile_models_dir);

// "ggml-" + name + ".bin", the file name of a Whisper model.
std::string whisper_model_file_name(std::string_view model_name);

// The model name inside a file name of that form; "base.en" for any other
// form. Used to name a missing model.
std::string whisper_model_name_from_file(const std::filesystem::path& path);

}  // namespace tavik::providers_local

/*
 * Answers questions about the rows of a model catalogue without changing it: where a file is
 * fetched from, whether a row is pinned well enough to download, which row an id or a Whisper size
 * means, and whether a model's files lie on disk. The engine of a row decides its base address and
 * its folder layout. The installers look a row up here, check its pins and then ask for its
 * address. Lookups hand out pointers into the catalogue, so it must outlive them unchanged.
 */
#include "tavik/providers_http/model_catalogue.h"

#include <algorithm>
#include <system_error>

#include "tavik/base/utf8.h"

namespace tavik::providers_http {

namespace {

constexpr std::string_view WHISPER_PREFIX = "ggml-";
constexpr std::string_view WHISPER_SUFFIX = ".bin";

}  // namespace

std::string_view model_engine_name(ModelEngine engine) {
  switch (engine) {
    case ModelEngine::Whisper: return "whisper";
    case ModelEngine::Nemotron: return "nemotron";
    case ModelEngine::SpeechAnalyzer: return "speechanalyzer";
    case ModelEngine::Llm: return "llm";
  }
  return "whisper";
}

bool ModelRow::ships_on(std::string_view os) const {
  return std::ranges::find(shipped_on, os) != shipped_on.end();
}

// The reference points either into the row or at the argument itself, so it holds only as long as
// both do; do not keep the result of passing a temporary.
const std::string& ModelRow::published_name(const std::string& stored) const {
  for (const auto& [name, published] : published_names) {
    if (name == stored) return published;
  }
  return stored;
}

std::optional<std::string> model_file_address(const ModelCatalogue& catalogue, const ModelRow& row,
                                              const providers_local::ModelFileEntry& file) {
  std::string_view base;
  switch (row.engine) {
    case ModelEngine::Whisper: base = catalogue.whisper_base; break;
    case ModelEngine::Nemotron: base = catalogue.nemotron_release_base; break;
    case ModelEngine::Llm: base = catalogue.llm_release_base; break;
    case ModelEngine::SpeechAnalyzer: return std::nullopt;
  }
  // An empty base means that no host is set for this engine, which callers see just like an engine
  // that has no download at all.
  if (base.empty()) return std::nullopt;
  return std::string(base) + "/" + row.published_name(file.file_name);
}

// Uppercase hex is turned down: the download compares digests as exact strings with the lowercase
// text of hex_of, so an uppercase pin could never match.
bool is_pinned_sha256(std::string_view digest) {
  return digest.size() == 64 &&
         std::ranges::all_of(digest, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A row without files counts as unpinned, although all_of on an empty list would be true.
bool pins_every_file(const ModelRow& row) {
  return !row.files.empty() &&
         std::ranges::all_of(row.files, [](const auto& file) { return is_pinned_sha256(file.sha256); });
}

// The pin check runs first and fails on a row without files, so front() has an element. One file
// can speak for the row because having an address depends on the engine and its base, not on the
// file.
bool can_download(const ModelCatalogue& catalogue, const ModelRow& row) {
  return pins_every_file(row) && model_file_address(catalogue, row, row.files.front()).has_value();
}

const ModelRow* find_asr_row(const ModelCatalogue& catalogue, std::string_view id) {
  for (const ModelRow& row : catalogue.asr) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool names_a_model(const ModelCatalogue& catalogue, std::string_view id) {
  // The built-in model is matched by the constant and not by the id of the catalogue's llm row;
  // the two can differ.
  return find_asr_row(catalogue, id) != nullptr || id == BUILTIN_LLM_ID;
}

std::optional<std::string> whisper_size_of(std::string_view id) {
  // With the length check the middle can never come out negative. "ggml-base.bin" has 13
  // characters, less 5 and 4 leaves "base"; "ggml-.bin" gives an empty size, not nullopt.
  if (id.size() < WHISPER_PREFIX.size() + WHISPER_SUFFIX.size() || !id.starts_with(WHISPER_PREFIX) ||
      !id.ends_with(WHISPER_SUFFIX)) {
    return std::nullopt;
  }
  return std::string(id.substr(WHISPER_PREFIX.size(), id.size() - WHISPER_PREFIX.size() - WHISPER_SUFFIX.size()));
}

const ModelRow* whisper_row_for_size(const ModelCatalogue& catalogue, std::string_view size) {
  for (const ModelRow& row : catalogue.asr) {
    if (row.engine != ModelEngine::Whisper) continue;
    const auto middle = whisper_size_of(row.id);
    if (middle && *middle == size) return &row;
  }
  return nullptr;
}

std::string known_whisper_sizes(const ModelCatalogue& catalogue) {
  std::string joined;
  for (const ModelRow& row : catalogue.asr) {
    if (row.engine != ModelEngine::Whisper) continue;
    const auto middle = whisper_size_of(row.id);
    if (!middle) continue;
    if (!joined.empty()) joined += ", ";
    joined += *middle;
  }
  return joined;
}

std::optional<std::string> pinned_whisper_sha256(const ModelCatalogue& catalogue, std::string_view size) {
  const ModelRow* row = whisper_row_for_size(catalogue, size);
  if (row == nullptr || row->files.empty()) return std::nullopt;
  return row->files.front().sha256;
}

std::optional<std::filesystem::path> model_path(const ModelRow& row, const std::filesystem::path& models) {
  switch (row.engine) {
    case ModelEngine::Whisper:
    case ModelEngine::Nemotron: return models / row.id;
    case ModelEngine::Llm:
      if (row.files.empty()) return models / row.id;
      // The path of this engine is the first file inside the model's folder, so the order of the
      // row's files matters.
      return models / row.id / row.files.front().file_name;
    case ModelEngine::SpeechAnalyzer: return std::nullopt;
  }
  return std::nullopt;
}

// Compares kind and size only, no digest. An error means that a file could not be looked at, which
// is not the same as missing.
std::expected<bool, MissingCheckError> model_files_missing(const ModelRow& row, const std::filesystem::path& models) {
  if (row.engine == ModelEngine::SpeechAnalyzer || row.files.empty()) return true;
  const std::filesystem::path base = row.engine == ModelEngine::Whisper ? models : models / row.id;
  bool missing = false;
  for (const auto& file : row.files) {
    const std::filesystem::path path = base / file.file_name;
    std::error_code ec;
    // A link counts as missing: a model is files of our own, never a
    // pointer to somewhere else.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec) {
      if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
        // The loop goes on after a missing file, so a later one that cannot be looked at is still
        // reported as an error.
        missing = true;
        continue;
      }
      return std::unexpected(MissingCheckError{path, ec.message()});
    }
    if (!std::filesystem::is_regular_file(status)) {
      missing = true;
      continue;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(MissingCheckError{path, ec.message()});
    if (size != file.size_bytes) missing = true;
  }
  return missing;
}

}  // namespace tavik::providers_http

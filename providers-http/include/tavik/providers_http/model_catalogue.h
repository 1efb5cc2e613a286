#pragma once
// The models the application knows how to install: the speech rows, the
// built-in language model's row, their files with exact sizes and pinned
// SHA-256 digests, where they are downloaded from and where they live under
// the profile. Operations take the catalogue as a value, so a test can hand
// them rows of its own (generated files, a loopback download host).
//
// All functions are pure apart from model_files_missing, which reads file
// metadata; every one may be called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/providers_local/model_files.h"

namespace tavik::providers_http {

enum class ModelEngine : std::uint8_t { Whisper, Nemotron, SpeechAnalyzer, Llm };

// "whisper", "nemotron", "speechanalyzer", "llm".
std::string_view model_engine_name(ModelEngine engine);

struct ModelRow {
  std::string id;
  std::string display;
  std::string license;
  std::string license_url;
  // Name, exact size and digest of each file, in download order. A file
  // without a digest (no published one is known) can be found installed by
  // its size but is never downloaded.
  std::vector<providers_local::ModelFileEntry> files;
  // The names files are published under on the row's host where they
  // differ from the names they are stored and loaded under:
  // {stored name, published name}.
  std::vector<std::pair<std::string, std::string>> published_names;
  std::vector<std::string> shipped_on;
  std::uint64_t bytes = 0;
  ModelEngine engine = ModelEngine::Whisper;
  bool multilingual = false;

  bool ships_on(std::string_view os) const;
  // The name `stored` is published under: itself unless listed above.
  const std::string& published_name(const std::string& stored) const;
};

struct ModelCatalogue {
  std::vector<ModelRow> asr;
  ModelRow llm;
  // "<base>/<file name>" for Whisper rows.
  std::string whisper_base;
  // "<base>/<published name>" for the streaming recogniser and the built-in
  // model. Empty: no host of this build serves the row.
  std::string nemotron_release_base;
  std::string llm_release_base;
  // Certificates to trust instead of the system's (a test's own download
  // host); none in the shipped catalogue.
  std::optional<std::filesystem::path> ca_file;
};

// The built-in language model as the queue, the commands and the page name
// it, whichever files this build's row holds. The row's own id names its
// file layout and the folder it is installed in.
inline constexpr std::string_view BUILTIN_LLM_ID = "gemma-4-e4b-it-q4";
// The built-in model's row ids, one for each layout: the public copy's one
// Q4_0 file is installed under BUILTIN_LLM_ID, the release's four shards
// under an id of their own.
inline constexpr std::string_view BUILTIN_LLM_SHARDS_ID = "gemma-4-e4b-it-q4-shards";
inline constexpr std::string_view NEMOTRON_MODEL_ID = "nemotron-speech-streaming-en-0.6b-560ms-int8";
inline constexpr std::string_view BASE_EN_MODEL_ID = "ggml-base.en.bin";
inline constexpr std::string_view SPEECH_ANALYZER_ID = "speechanalyzer";

// The catalogue compiled into the program: model_catalogue_for the build
// setting TAVIK_MODEL_RELEASE_HOST.
const ModelCatalogue& shipped_model_catalogue();
// With no release host (""), the streaming recogniser and the built-in
// model come from their public copies, pinned by size and digest. A release
// host (an https folder ending in "/") names the releases
// "asr-nemotron-streaming-en-0.6b-560ms-int8-1/" and "llm-gemma-4-e4b-q4-1/"
// with five and four files; no digest of theirs is known, so they are
// found installed by their sizes but not downloaded.
ModelCatalogue model_catalogue_for(std::string_view release_host);

// The address a file of the row is fetched from: the base of its engine,
// "/", the file's published name. Nothing when no host of the catalogue
// serves the row (the OS-managed row, an empty base).
std::optional<std::string> model_file_address(const ModelCatalogue& catalogue, const ModelRow& row,
                                              const providers_local::ModelFileEntry& file);
// A SHA-256 as the catalogue pins it: 64 lower-case hex digits.
bool is_pinned_sha256(std::string_view digest);
// Whether every file of the row is pinned by its digest (and it has files).
bool pins_every_file(const ModelRow& row);
// Whether this catalogue can download the row: it has files, every one
// pinned by its digest, and a host.
bool can_download(const ModelCatalogue& catalogue, const ModelRow& row);

// The speech row of this id (exact bytes), never the built-in model's.
const ModelRow* find_asr_row(const ModelCatalogue& catalogue, std::string_view id);
// Whether the queue knows the id: a speech row or the built-in model.
bool names_a_model(const ModelCatalogue& catalogue, std::string_view id);

// The Whisper row "ggml-<size>.bin", or nothing.
const ModelRow* whisper_row_for_size(const ModelCatalogue& catalogue, std::string_view size);
// "tiny, tiny.en, ..." in table order.
std::string known_whisper_sizes(const ModelCatalogue& catalogue);
// The size inside "ggml-<size>.bin", or nothing for another shape.
std::optional<std::string> whisper_size_of(std::string_view id);
std::optional<std::string> pinned_whisper_sha256(const ModelCatalogue& catalogue, std::string_view size);

// The installed model's path under `models` (the folder the install of its
// engine uses): the Whisper file, the Nemotron folder, the built-in
// model's first shard; nothing for the OS-managed row.
std::optional<std::filesystem::path> model_path(const ModelRow& row, const std::filesystem::path& models);

struct MissingCheckError {
  std::filesystem::path path;
  std::string error;
};
// Whether any file of the row is absent, not a regular file (a folder or a
// link) or of another size; an error other than "not found" stops the
// check with the path it was looking at.
std::expected<bool, MissingCheckError> model_files_missing(const ModelRow& row, const std::filesystem::path& models);

}  // namespace tavik::providers_http

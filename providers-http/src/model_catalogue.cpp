#include "tavik/providers_http/model_catalogue.h"

#include <algorithm>
#include <system_error>

#include "tavik/base/utf8.h"

namespace tavik::providers_http {

namespace {

constexpr std::string_view WHISPER_LICENSE_URL = "https://github.com/ggerganov/whisper.cpp/blob/master/LICENSE";
// The build setting TAVIK_MODEL_RELEASE_HOST: the folder of releases the
// streaming recogniser's and the built-in model's files are fetched from.
constexpr std::string_view RELEASE_HOST = TAVIK_MODEL_RELEASE_HOST;
static_assert(RELEASE_HOST.starts_with("https://") && RELEASE_HOST.ends_with('/'),
              "TAVIK_MODEL_RELEASE_HOST is an https address ending in /");

struct WhisperPin {
  std::string_view id;
  std::string_view display;
  bool multilingual;
  std::uint64_t bytes;
  std::uint64_t size;
  std::string_view sha256;
};

// Sizes and digests of the files the public whisper.cpp model repository
// publishes.
constexpr WhisperPin WHISPER_PINS[] = {
    {"ggml-tiny.bin", "Tiny", true, 78'000'000, 77'691'713,
     "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21"},
    {"ggml-tiny.en.bin", "Tiny (English)", false, 78'000'000, 77'704'715,
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f"},
    {"ggml-base.bin", "Base", true, 148'000'000, 147'951'465,
     "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe"},
    {"ggml-base.en.bin", "Base (English)", false, 148'000'000, 147'964'211,
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002"},
    {"ggml-small.bin", "Small", true, 488'000'000, 487'601'967,
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b"},
    {"ggml-small.en.bin", "Small (English)", false, 488'000'000, 487'614'201,
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d"},
    {"ggml-medium.bin", "Medium", true, 1'534'000'000, 1'533'763'059,
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208"},
    {"ggml-medium.en.bin", "Medium (English)", false, 1'534'000'000, 1'533'774'781,
     "cc37e93478338ec7700281a7ac30a10128929eb8f427dda2e865faa8f6da4356"},
    {"ggml-large-v3.bin", "Large v3", true, 3'095'000'000, 3'095'033'483,
     "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"},
    {"ggml-large-v3-turbo.bin", "Large v3 Turbo", true, 1'625'000'000, 1'624'555'275,
     "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"},
};

std::uint64_t sum_of(const std::vector<providers_local::ModelFileEntry>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size_bytes;
  return total;
}

ModelCatalogue build_shipped() {
  ModelCatalogue catalogue;
  for (const WhisperPin& pin : WHISPER_PINS) {
    ModelRow row;
    row.id = pin.id;
    row.display = pin.display;
    row.license = "MIT";
    row.license_url = WHISPER_LICENSE_URL;
    row.files = {{std::string(pin.id), std::string(pin.sha256), pin.size}};
    row.bytes = pin.bytes;
    row.engine = ModelEngine::Whisper;
    row.multilingual = pin.multilingual;
    catalogue.asr.push_back(std::move(row));
  }
  // No published source gives digests for these files: they are held to
  // their exact sizes and fetched over https only (see the downloads).
  ModelRow nemotron;
  nemotron.id = NEMOTRON_MODEL_ID;
  nemotron.display = "Nemotron Speech Streaming 0.6B (int8)";
  nemotron.license = "NVIDIA Open Model License";
  nemotron.license_url = "https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/";
  nemotron.files = {{"encoder.int8.onnx", "", 3'843'353},
                    {"encoder.int8.onnx.data", "", 664'920'064},
                    {"decoder.onnx", "", 28'883'664},
                    {"joiner.onnx", "", 6'894'757},
                    {"tokens.txt", "", 8'952}};
  nemotron.shipped_on = {"windows", "linux"};
  nemotron.bytes = sum_of(nemotron.files);
  nemotron.engine = ModelEngine::Nemotron;
  catalogue.asr.push_back(std::move(nemotron));

  ModelRow analyzer;
  analyzer.id = SPEECH_ANALYZER_ID;
  analyzer.display = "Apple SpeechAnalyzer";
  analyzer.license = "OS-managed";
  analyzer.shipped_on = {"macos"};
  analyzer.engine = ModelEngine::SpeechAnalyzer;
  analyzer.multilingual = true;
  catalogue.asr.push_back(std::move(analyzer));

  ModelRow& llm = catalogue.llm;
  llm.id = BUILTIN_LLM_ID;
  llm.display = "Gemma 4 E4B";
  llm.license = "Apache-2.0";
  llm.license_url = "https://ai.google.dev/gemma/docs/gemma_4_license";
  llm.files = {{"gemma-4-e4b-it-q4-00001-of-00004.gguf", "", 70'845'696},
               {"gemma-4-e4b-it-q4-00002-of-00004.gguf", "", 1'937'768'640},
               {"gemma-4-e4b-it-q4-00003-of-00004.gguf", "", 1'885'292'544},
               {"gemma-4-e4b-it-q4-00004-of-00004.gguf", "", 1'232'400'480}};
  llm.bytes = sum_of(llm.files);
  llm.engine = ModelEngine::Llm;
  llm.multilingual = true;

  catalogue.whisper_base = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
  catalogue.nemotron_release_base = std::string(RELEASE_HOST) + "asr-nemotron-streaming-en-0.6b-560ms-int8-1";
  catalogue.llm_release_base = std::string(RELEASE_HOST) + "llm-gemma-4-e4b-q4-1";
  return catalogue;
}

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

const ModelCatalogue& shipped_model_catalogue() {
  static const ModelCatalogue catalogue = build_shipped();
  return catalogue;
}

const ModelRow* find_asr_row(const ModelCatalogue& catalogue, std::string_view id) {
  for (const ModelRow& row : catalogue.asr) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

bool names_a_model(const ModelCatalogue& catalogue, std::string_view id) {
  return find_asr_row(catalogue, id) != nullptr || id == catalogue.llm.id;
}

std::optional<std::string> whisper_size_of(std::string_view id) {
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
      return models / row.id / row.files.front().file_name;
    case ModelEngine::SpeechAnalyzer: return std::nullopt;
  }
  return std::nullopt;
}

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

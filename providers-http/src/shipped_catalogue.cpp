// The rows compiled into the program: the Whisper files, the streaming
// recogniser and the built-in language model, with their sizes, digests,
// licences and download addresses.

#include "tavik/providers_http/model_catalogue.h"

namespace tavik::providers_http {

namespace {

constexpr std::string_view WHISPER_BASE = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main";
constexpr std::string_view WHISPER_LICENSE_URL = "https://github.com/ggerganov/whisper.cpp/blob/master/LICENSE";
constexpr std::string_view NEMOTRON_LICENSE_URL =
    "https://www.nvidia.com/en-us/agreements/enterprise-software/nvidia-open-model-license/";
constexpr std::string_view GEMMA_LICENSE_URL = "https://ai.google.dev/gemma/docs/gemma_4_license";

// The build setting TAVIK_MODEL_RELEASE_HOST: empty, or the folder of
// releases the streaming recogniser's and the built-in model's files are
// fetched from.
constexpr std::string_view RELEASE_HOST = TAVIK_MODEL_RELEASE_HOST;
static_assert(RELEASE_HOST.empty() || (RELEASE_HOST.starts_with("https://") && RELEASE_HOST.ends_with('/')),
              "TAVIK_MODEL_RELEASE_HOST is empty or an https address ending in /");

// The public copies, each at a pinned commit of its repository (a file at
// "main" has changed more than once). They replace the release files,
// which no host a user can reach serves:
// - the streaming recogniser's public int8 export of the same model and
//   560 ms chunk: four files, the encoder in one file without external
//   data, the decoder and joiner published as decoder.int8.onnx and
//   joiner.int8.onnx and stored under the names the engine loads;
// - the built-in model: Google's quantization-aware Q4_0 GGUF of Gemma 4
//   E4B (instruction-tuned), one file in place of four shards, under the
//   id every install of it so far has its folder named by.
constexpr std::string_view NEMOTRON_PUBLIC_BASE =
    "https://huggingface.co/csukuangfj2/sherpa-onnx-nemotron-speech-streaming-en-0.6b-560ms-int8-2026-04-25/"
    "resolve/52056fdc070914a48dcd68b31b44d6a6f5b85902";
constexpr std::string_view LLM_PUBLIC_BASE =
    "https://huggingface.co/google/gemma-4-E4B-it-qat-q4_0-gguf/resolve/4b4a2c1d584be7264f87aac328a1bc739ce81b6c";

constexpr std::string_view NEMOTRON_RELEASE_TAG = "asr-nemotron-streaming-en-0.6b-560ms-int8-1";
constexpr std::string_view LLM_RELEASE_TAG = "llm-gemma-4-e4b-q4-1";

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

void public_copies(ModelRow& nemotron, ModelRow& llm) {
  nemotron.files = {{"encoder.int8.onnx", "7d932213491ad355c6e5576705dc3494731a52af87d7a1b954559340147909d8", 652'916'849},
                    {"decoder.onnx", "0be9702c2f427a2b6bb241d298e0d3836a558de1f5b9fd3018f1cce6e2b3fa98", 7'257'753},
                    {"joiner.onnx", "a35eac38a22ebceb04d230ed7afe0d68f446ba6914a036b97f14fece95967e23", 1'735'862},
                    {"tokens.txt", "dc0b4584ab2e4ddbf888425c076c61b736e7356a015250db7d307e6f1a8188ff", 8'952}};
  nemotron.published_names = {{"decoder.onnx", "decoder.int8.onnx"}, {"joiner.onnx", "joiner.int8.onnx"}};
  llm.files = {
      {"gemma-4-E4B_q4_0-it.gguf", "676c35070db6dbe52f93e9c864ee0fba4eddea94b9c875d9cb10daff453fbaee", 5'154'941'280}};
}

// The release files. No published source gives their digests, so they
// are listed unpinned: a model of them placed in its folder is found by
// its sizes, but none of them is downloaded.
void release_files(ModelRow& nemotron, ModelRow& llm) {
  nemotron.files = {{"encoder.int8.onnx", "", 3'843'353},
                    {"encoder.int8.onnx.data", "", 664'920'064},
                    {"decoder.onnx", "", 28'883'664},
                    {"joiner.onnx", "", 6'894'757},
                    {"tokens.txt", "", 8'952}};
  // Four shards are another layout than the public one file: an id of
  // their own keeps each build's install apart from the other's.
  llm.id = BUILTIN_LLM_SHARDS_ID;
  llm.files = {{"gemma-4-e4b-it-q4-00001-of-00004.gguf", "", 70'845'696},
               {"gemma-4-e4b-it-q4-00002-of-00004.gguf", "", 1'937'768'640},
               {"gemma-4-e4b-it-q4-00003-of-00004.gguf", "", 1'885'292'544},
               {"gemma-4-e4b-it-q4-00004-of-00004.gguf", "", 1'232'400'480}};
}

}  // namespace

ModelCatalogue model_catalogue_for(std::string_view release_host) {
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
  ModelRow nemotron;
  nemotron.id = NEMOTRON_MODEL_ID;
  nemotron.display = "Nemotron Speech Streaming 0.6B (int8)";
  nemotron.license = "NVIDIA Open Model License";
  nemotron.license_url = NEMOTRON_LICENSE_URL;
  nemotron.shipped_on = {"windows", "linux"};
  nemotron.engine = ModelEngine::Nemotron;

  ModelRow& llm = catalogue.llm;
  llm.id = BUILTIN_LLM_ID;
  llm.display = "Gemma 4 E4B";
  llm.license = "Apache-2.0";
  llm.license_url = GEMMA_LICENSE_URL;
  llm.engine = ModelEngine::Llm;
  llm.multilingual = true;

  if (release_host.empty()) {
    public_copies(nemotron, llm);
    catalogue.nemotron_release_base = NEMOTRON_PUBLIC_BASE;
    catalogue.llm_release_base = LLM_PUBLIC_BASE;
  } else {
    release_files(nemotron, llm);
    catalogue.nemotron_release_base = std::string(release_host) + std::string(NEMOTRON_RELEASE_TAG);
    catalogue.llm_release_base = std::string(release_host) + std::string(LLM_RELEASE_TAG);
  }
  nemotron.bytes = sum_of(nemotron.files);
  llm.bytes = sum_of(llm.files);
  catalogue.asr.push_back(std::move(nemotron));

  ModelRow analyzer;
  analyzer.id = SPEECH_ANALYZER_ID;
  analyzer.display = "Apple SpeechAnalyzer";
  analyzer.license = "OS-managed";
  analyzer.shipped_on = {"macos"};
  analyzer.engine = ModelEngine::SpeechAnalyzer;
  analyzer.multilingual = true;
  catalogue.asr.push_back(std::move(analyzer));

  catalogue.whisper_base = WHISPER_BASE;
  return catalogue;
}

const ModelCatalogue& shipped_model_catalogue() {
  static const ModelCatalogue catalogue = model_catalogue_for(RELEASE_HOST);
  return catalogue;
}

}  // namespace tavik::providers_http

// Test builds only: end-to-end tests download and use generated models,
// whose sizes and digests are not the published ones. The variable
// TAVIK_TEST_MODEL_CATALOGUE names a JSON file whose rows replace the
// files of the catalogue rows with the same ids (the built-in model's
// among them, each file served under its own name unless it names the one
// it is published under), and which may name the download addresses and a
// CA to trust. Release builds never read it.

#include "model_download_wiring.h"

#include "tavik/base/log.h"
#include "tavik/json/json.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::shell {

#ifdef TAVIK_TEST_MODEL_HOOKS
namespace {

struct TestModelFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  // The name the host serves the file under, when not `name`.
  std::optional<std::string> published;
};
struct TestModelRow {
  std::string id;
  std::vector<TestModelFile> files;
};
struct TestModelCatalogue {
  std::optional<std::string> whisper_base;
  std::optional<std::string> nemotron_release_base;
  std::optional<std::string> llm_release_base;
  std::optional<std::filesystem::path> ca_file;
  std::vector<TestModelRow> rows;
};

const json::Record<TestModelFile>& json_record(json::Tag<TestModelFile>) {
  static const json::Record<TestModelFile> record("TestModelFile", {json::field<&TestModelFile::name>("name"),
                                                                    json::field<&TestModelFile::size>("size"),
                                                                    json::field<&TestModelFile::sha256>("sha256"),
                                                                    json::field<&TestModelFile::published>("published")
                                                                        .defaulted()});
  return record;
}
const json::Record<TestModelRow>& json_record(json::Tag<TestModelRow>) {
  static const json::Record<TestModelRow> record("TestModelRow", {json::field<&TestModelRow::id>("id"),
                                                                  json::field<&TestModelRow::files>("files")});
  return record;
}
const json::Record<TestModelCatalogue>& json_record(json::Tag<TestModelCatalogue>) {
  static const json::Record<TestModelCatalogue> record(
      "TestModelCatalogue", {json::field<&TestModelCatalogue::whisper_base>("whisper_base").defaulted(),
                             json::field<&TestModelCatalogue::nemotron_release_base>("nemotron_release_base").defaulted(),
                             json::field<&TestModelCatalogue::llm_release_base>("llm_release_base").defaulted(),
                             json::field<&TestModelCatalogue::ca_file>("ca_file").defaulted(),
                             json::field<&TestModelCatalogue::rows>("rows")});
  return record;
}

}  // namespace

void use_test_model_catalogue(foundation::AppState& state) {
  const char* path = std::getenv("TAVIK_TEST_MODEL_CATALOGUE");
  if (path == nullptr || *path == '\0') return;
  auto text = syncsafe::syncsafe_read_to_string(path);
  if (!text) return;
  auto read = json::read<TestModelCatalogue>(*text);
  if (!read) {
    TAVIK_LOG_WARN("commands::asr_models", "test model catalogue unreadable: {}", read.error().to_string());
    return;
  }
  providers_http::ModelCatalogue catalogue = *state.download_queue().catalogue();
  if (read->whisper_base) catalogue.whisper_base = *read->whisper_base;
  if (read->nemotron_release_base) catalogue.nemotron_release_base = *read->nemotron_release_base;
  if (read->llm_release_base) catalogue.llm_release_base = *read->llm_release_base;
  if (read->ca_file) catalogue.ca_file = *read->ca_file;
  for (const TestModelRow& replacement : read->rows) {
    std::vector<providers_http::ModelRow*> rows{&catalogue.llm};
    for (providers_http::ModelRow& row : catalogue.asr) rows.push_back(&row);
    for (providers_http::ModelRow* row_of : rows) {
      providers_http::ModelRow& row = *row_of;
      if (row.id != replacement.id) continue;
      row.files.clear();
      row.published_names.clear();
      row.bytes = 0;
      for (const TestModelFile& file : replacement.files) {
        row.files.push_back({file.name, file.sha256, file.size});
        if (file.published) row.published_names.emplace_back(file.name, *file.published);
        row.bytes += file.size;
      }
    }
  }
  state.download_queue().use_catalogue(std::move(catalogue));
}
#else
void use_test_model_catalogue(foundation::AppState&) {}
#endif

}  // namespace tavik::shell

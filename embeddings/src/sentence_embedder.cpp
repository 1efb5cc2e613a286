/*
 * Turns texts into vectors scaled to unit length with a local ONNX model. load_embedder_from
 * checks the folder, opens the session and builds the tokenizer; later calls take the resulting
 * Embedder. embed_texts has run_texts encode the batch, lay it out as rectangular tensors and run
 * the model, then picks one row per text and passes the rows to normalize_rows. embed_text is the
 * same path with a batch of one. Failures come back as EmbedError values.
 */
#include "tavik/embeddings/sentence_embedder.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "embedder_run.h"
#include "tavik/base/try.h"
#include "tavik/base/utf8.h"
#include "tavik/providers_local/ort/session_options.h"
#include "tavik/syncsafe/operations.h"

namespace tavik::embeddings {

namespace fs = std::filesystem;
namespace ort = providers_local::ort;

Embedder::Embedder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Destruction and moves are defined here, where embedder_run.h has made Impl complete; unique_ptr
// needs that to delete it.
Embedder::~Embedder() = default;
Embedder::Embedder(Embedder&&) noexcept = default;
Embedder& Embedder::operator=(Embedder&&) noexcept = default;

namespace {

constexpr std::string_view MODEL_HINT = " (run scripts/download-embeddings.sh or rebuild the AppImage)";

// Gives an empty path when the link cannot be read, and the default model folder is then relative
// to the working directory.
fs::path executable_folder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return {};
  return exe.parent_path();
}

}  // namespace

fs::path embeddings_model_dir() {
  // A value that is not valid UTF-8 is ignored as if it were unset.
  if (const char* value = std::getenv("TAVIK_EMBED_DIR"); value != nullptr && base::is_valid_utf8(value)) {
    return fs::path(value);
  }
  return executable_folder() / "models" / "embeddings";
}

std::expected<void, EmbedError> require_model_file(const fs::path& path, std::string_view hint) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!error && fs::is_regular_file(status)) return {};
  // No error here means that the path exists but is not a regular file, such as a directory; it
  // counts as missing, like an absent one. Other errors, such as a parent folder that may not be
  // searched, do not show that the file is absent, so they are reported as unreadable.
  if (!error || error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return std::unexpected(EmbedError::model_missing(path.string() + " missing" + std::string(hint)));
  }
  return std::unexpected(EmbedError::model_unreadable(path.string() + ": " + error.message()));
}

std::expected<Embedder, EmbedError> load_embedder(const EmbedderOptions& options) {
  return load_embedder_from(embeddings_model_dir(), options);
}

std::expected<Embedder, EmbedError> load_embedder_from(const fs::path& folder, const EmbedderOptions& options) {
  const fs::path model_path = folder / "model.onnx";
  const fs::path tokenizer_path = folder / "tokenizer.json";
  // Both files are checked before the session is created, so that an absent one is reported by
  // name and not as a runtime error.
  TRY(require_model_file(model_path, MODEL_HINT));
  TRY(require_model_file(tokenizer_path, ""));
  ort::SessionSettings settings;
  settings.graph_level = ort::GraphLevel::Layout;
  settings.intra_threads = std::max<std::size_t>(1, options.intra_threads);
  settings.inter_threads = 1;
  settings.intra_op_spinning = false;
  auto session_options = ort::make_session_options(settings);
  if (!session_options) return std::unexpected(EmbedError::runtime(session_options.error()));
  auto session = ort::ModelSession::create_from_file(*session_options, model_path);
  if (!session) return std::unexpected(EmbedError::runtime(session.error()));
  auto definition = syncsafe::syncsafe_read_to_string(tokenizer_path);
  if (!definition) return std::unexpected(EmbedError::tokenization(definition.error().to_string()));
  auto tokenizer = Tokenizer::from_json(*definition);
  if (!tokenizer) return std::unexpected(EmbedError::tokenization(tokenizer.error()));
  // Replaces any max_length that from_json took from the definition's own truncation entry.
  if (auto set = tokenizer->set_truncation(MAX_TOKENS); !set) {
    return std::unexpected(EmbedError::tokenization(set.error()));
  }
  return Embedder(std::make_unique<Embedder::Impl>(Embedder::Impl{std::move(*tokenizer), std::move(*session)}));
}

// Scales the rows in place and returns copies of them. With width 2 the values 3, 4 have norm 5
// and become 0.6, 0.8. Values left over after the last full row are ignored. Width 0 would never
// advance the loop, so it returns at once.
std::vector<std::vector<float>> normalize_rows(std::span<float> matrix, std::size_t width) {
  std::vector<std::vector<float>> rows;
  if (width == 0) return rows;
  for (std::size_t start = 0; start + width <= matrix.size(); start += width) {
    const std::span<float> row = matrix.subspan(start, width);
    float sum = 0.0f;
    for (const float v : row) sum += v * v;
    const float norm = std::sqrt(sum);
    // The lower bound keeps an all-zero row at zero instead of dividing by 0. std::max would let a
    // NaN norm through, and the division would spread it over the whole row, hence the separate
    // test.
    const float divisor = std::isnan(norm) ? 1e-12f : std::max(norm, 1e-12f);
    for (float& v : row) v /= divisor;
    rows.emplace_back(row.begin(), row.end());
  }
  return rows;
}

std::expected<FirstOutput, EmbedError> run_texts(const Embedder& embedder, std::span<const std::string_view> texts) {
  Embedder::Impl& impl = embedder.impl();
  std::vector<Encoding> encodings;
  encodings.reserve(texts.size());
  std::size_t longest = 0;
  for (const std::string_view text : texts) {
    auto encoding = impl.tokenizer.encode(text);
    if (!encoding) return std::unexpected(EmbedError::tokenization(encoding.error()));
    longest = std::max(longest, encoding->ids.size());
    encodings.push_back(std::move(*encoding));
  }
  const std::size_t rows = texts.size();
  // Zeros fill the tail of shorter rows, and their mask of 0 marks them as padding. With texts of
  // 3 and 5 ids, longest is 5 and the id at index 2 of the second text goes to 1 * 5 + 2 = 7.
  std::vector<std::int64_t> ids(rows * longest, 0), mask(rows * longest, 0), types(rows * longest, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    const Encoding& e = encodings[r];
    for (std::size_t j = 0; j < e.ids.size(); ++j) {
      ids[r * longest + j] = e.ids[j];
      mask[r * longest + j] = e.attention_mask[j];
      types[r * longest + j] = e.type_ids[j];
    }
  }
  const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(longest)};
  std::vector<const char*> names;
  std::vector<Ort::Value> values;
  // The tensors follow the order in which the model names its inputs, and types is fed only to a
  // model that declares token_type_ids.
  for (const std::string& name : impl.session.input_names()) {
    std::vector<std::int64_t>* source = name == "input_ids"        ? &ids
                                        : name == "attention_mask" ? &mask
                                        : name == "token_type_ids" ? &types
                                                                   : nullptr;
    if (source == nullptr) return std::unexpected(EmbedError::decode("unexpected model input " + name));
    auto tensor = ort::tensor_from_raw<std::int64_t>(shape, std::span<std::int64_t>(*source));
    if (!tensor) return std::unexpected(EmbedError::runtime(tensor.error()));
    names.push_back(name.c_str());
    values.push_back(std::move(*tensor));
  }
  std::vector<const OrtValue*> inputs;
  // These handles are borrowed: values keeps ownership and must live until run returns.
  for (const Ort::Value& value : values) inputs.push_back(value);
  auto outputs = impl.session.run(names, inputs);
  if (!outputs) return std::unexpected(EmbedError::runtime(outputs.error()));
  if (outputs->values.empty()) return std::unexpected(EmbedError::decode("no output tensor"));
  const Ort::Value& output = outputs->values.front();
  auto info = ort::tensor_info(output);
  if (!info) return std::unexpected(EmbedError::runtime(info.error()));
  // GetTensorData does not check the element type, so other data would be read as meaningless
  // floats.
  if (info->type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    return std::unexpected(EmbedError::runtime(fmt::format("output holds {}, not f32", ort::element_type_name(info->type))));
  }
  const float* data = nullptr;
  try {
    if (output.GetTensorMemoryInfo().GetDeviceType() != OrtMemoryInfoDeviceType_CPU) {
      return std::unexpected(EmbedError::runtime("output tensor is not in CPU memory"));
    }
    data = output.GetTensorData<float>();
  } catch (const Ort::Exception& e) {
    return std::unexpected(EmbedError::runtime(e.what()));
  }
  // Counted before info->shape is moved away below.
  const std::size_t count = ort::element_count(info->shape);
  return FirstOutput{std::move(*outputs), std::move(info->shape), data, count};
}

// Accepts two output forms: batch by width, which already has one vector per text, and batch by
// tokens by EMBEDDING_DIM, from which the state at the first token position becomes the text's
// vector.
std::expected<std::vector<std::vector<float>>, EmbedError> embed_texts(const Embedder& embedder,
                                                                       std::span<const std::string_view> texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  FirstOutput output = TRY(run_texts(embedder, texts));
  const auto& dims = output.shape;
  std::vector<float> matrix;
  std::size_t width = 0;
  if (dims.size() == 2) {
    width = static_cast<std::size_t>(std::max<std::int64_t>(dims[1], 0));
    matrix.assign(output.data, output.data + output.count);
  } else if (dims.size() == 3) {
    if (dims[2] != static_cast<std::int64_t>(EMBEDDING_DIM)) {
      return std::unexpected(EmbedError::decode(fmt::format("unexpected embed dim {} (want {})", dims[2], EMBEDDING_DIM)));
    }
    // A batch whose texts all gave no token has no first position to pool.
    if (dims[1] <= 0) return std::unexpected(EmbedError::decode("output has no token positions"));
    width = EMBEDDING_DIM;
    const auto batch = static_cast<std::size_t>(std::max<std::int64_t>(dims[0], 0));
    const auto step = static_cast<std::size_t>(dims[1]) * EMBEDDING_DIM;
    const float* data = output.data;
    // With 5 token positions, step is 5 * EMBEDDING_DIM, which is where the second text's first
    // state begins.
    for (std::size_t r = 0; r < batch; ++r) matrix.insert(matrix.end(), data + r * step, data + r * step + EMBEDDING_DIM);
  } else {
    return std::unexpected(EmbedError::decode("unexpected output shape " + ort::shape_text(dims)));
  }
  return normalize_rows(matrix, width);
}

std::expected<std::vector<float>, EmbedError> embed_text(const Embedder& embedder, std::string_view text) {
  const std::array<std::string_view, 1> one = {text};
  auto vectors = TRY(embed_texts(embedder, one));
  // A model that answers a one-text batch with no row broke the contract.
  if (vectors.empty()) return std::unexpected(EmbedError::decode("no output row"));
  return std::move(vectors.front());
}

}  // namespace tavik::embeddings

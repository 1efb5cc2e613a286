#pragma once
// One ONNX Runtime session of a model file, created in the process's one
// environment, with the names of its inputs and outputs and runs that ask
// for all outputs by name. Failures come back as ONNX Runtime's text; no
// exception leaves these functions.
//
// Thread contract: a session is used by one thread at a time (its owner);
// it may move between threads. Destroying it joins the worker threads its
// session options had us start (session_options.h).

#include <onnxruntime_cxx_api.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::providers_local::ort {

// What one run produced: every output of the graph, by name.
struct RunOutputs {
  std::vector<std::string> names;
  std::vector<Ort::Value> values;

  // The output of that name, or null.
  Ort::Value* find(std::string_view name);
};

class ModelSession {
 public:
  ModelSession(ModelSession&&) noexcept = default;
  ModelSession& operator=(ModelSession&&) noexcept = default;

  // Creates the session from the file: "File at `<path>` does not exist"
  // when the file system knows no such path, else ONNX Runtime's text.
  static std::expected<ModelSession, std::string> create_from_file(const Ort::SessionOptions& options,
                                                                   const std::filesystem::path& path);

  // Runs the graph with the named inputs (owned by the caller, alive for
  // the call) and returns all its outputs.
  std::expected<RunOutputs, std::string> run(std::span<const char* const> input_names,
                                             std::span<const OrtValue* const> inputs);

  // The model's custom metadata value of `key`: none when absent.
  std::expected<std::optional<std::string>, std::string> metadata_value(const char* key) const;

  // The names the graph declares, in declaration order.
  const std::vector<std::string>& input_names() const { return m_input_names; }
  const std::vector<std::string>& output_names() const { return m_output_names; }

 private:
  explicit ModelSession(Ort::Session session);

  Ort::Session m_session;
  std::vector<std::string> m_input_names;
  std::vector<std::string> m_output_names;
  std::vector<const char*> m_output_name_ptrs;
};

// How a run's outputs are read.
// The element count of a shape: 0 when a dimension is negative or the
// product overflows.
std::size_t element_count(std::span<const std::int64_t> shape);
// "[1, 128, 65]"
std::string shape_text(std::span<const std::int64_t> shape);

// A tensor over the caller's buffer (no copy; the buffer must outlive the
// value). Fails with "Cannot create a tensor from raw data; shape <shape>
// (<product> elements) is different from the length of the data provided
// (<length> elements)" or ONNX Runtime's text.
template <typename T>
std::expected<Ort::Value, std::string> tensor_from_raw(std::span<const std::int64_t> shape, std::span<T> data);

extern template std::expected<Ort::Value, std::string> tensor_from_raw<float>(std::span<const std::int64_t>,
                                                                              std::span<float>);
extern template std::expected<Ort::Value, std::string> tensor_from_raw<std::int32_t>(std::span<const std::int64_t>,
                                                                                     std::span<std::int32_t>);
extern template std::expected<Ort::Value, std::string> tensor_from_raw<std::int64_t>(std::span<const std::int64_t>,
                                                                                     std::span<std::int64_t>);

// A zero-filled f32 tensor that owns its memory.
std::expected<Ort::Value, std::string> zero_f32_tensor(std::span<const std::int64_t> shape);

// The element type and shape of a tensor value; an error for a value that
// is not a tensor.
struct TensorInfo {
  ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::vector<std::int64_t> shape;
};
std::expected<TensorInfo, std::string> tensor_info(const Ort::Value& value);

// "f32", "i64", ... for messages.
std::string_view element_type_name(ONNXTensorElementDataType type);

}  // namespace tavik::providers_local::ort

/*
 * Wraps an ONNX Runtime session so that its failures reach callers as texts in std::expected.
 * create_from_file loads the model, and the constructor caches its input and output names; run()
 * then asks for every output and returns the values in the order of those names. Inputs can be
 * made with tensor_from_raw, which borrows the caller's buffer, or with zero_f32_tensor, whose
 * tensor owns its memory. RunOutputs::find and tensor_info serve to pick out and inspect the
 * results.
 */
#include "tavik/providers_local/ort/model_session.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <system_error>

#include "tavik/providers_local/ort/ort_env.h"

namespace tavik::providers_local::ort {

// The pointer refers into `values`, so it is good only while that list lives and stays unchanged;
// an unknown name gives null.
Ort::Value* RunOutputs::find(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return &values[i];
  }
  return nullptr;
}

ModelSession::ModelSession(Ort::Session session) : m_session(std::move(session)) {
  Ort::AllocatorWithDefaultOptions allocator;
  const std::size_t inputs = m_session.GetInputCount();
  for (std::size_t i = 0; i < inputs; ++i) m_input_names.emplace_back(m_session.GetInputNameAllocated(i, allocator).get());
  const std::size_t count = m_session.GetOutputCount();
  for (std::size_t i = 0; i < count; ++i)
    m_output_names.emplace_back(m_session.GetOutputNameAllocated(i, allocator).get());
  // The pointers are taken only once the list of names is complete: growth could move the strings,
  // and with them the characters of short ones. The list must not change afterwards, because run()
  // hands these pointers to ONNX Runtime.
  for (const auto& name : m_output_names) m_output_name_ptrs.push_back(name.c_str());
}

std::expected<ModelSession, std::string> ModelSession::create_from_file(const Ort::SessionOptions& options,
                                                                        const std::filesystem::path& path) {
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be queried is reported as
  // missing too.
  if (!std::filesystem::exists(path, error)) {
    return std::unexpected(fmt::format("File at `{}` does not exist", path.string()));
  }
  try {
    // The constructor's name queries can throw as well as the loading, so both happen inside this
    // try block.
    return ModelSession(Ort::Session(environment(), path.c_str(), options));
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Both spans must have the same length and order, since only the length of `inputs` is passed on.
std::expected<RunOutputs, std::string> ModelSession::run(std::span<const char* const> input_names,
                                                         std::span<const OrtValue* const> inputs) {
  const OrtApi& api = Ort::GetApi();
  // Null entries ask ONNX Runtime to allocate the outputs itself; whatever it stores here has to
  // be released or given an owner below.
  std::vector<OrtValue*> raw(m_output_name_ptrs.size(), nullptr);
  if (OrtStatus* status = api.Run(m_session, nullptr, input_names.data(), inputs.data(), inputs.size(),
                                  m_output_name_ptrs.data(), m_output_name_ptrs.size(), raw.data())) {
    // The text belongs to the status, so it is copied before the status is released.
    std::string text = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    for (OrtValue* value : raw) {
      if (value != nullptr) api.ReleaseValue(value);
    }
    return std::unexpected(std::move(text));
  }
  RunOutputs outputs;
  outputs.names = m_output_names;
  // With the room reserved, emplace_back needs no allocation that could fail half way and leave
  // the remaining raw values without an owner.
  outputs.values.reserve(raw.size());
  for (OrtValue* value : raw) outputs.values.emplace_back(value);
  return outputs;
}

std::expected<std::optional<std::string>, std::string> ModelSession::metadata_value(const char* key) const {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    const Ort::ModelMetadata metadata = m_session.GetModelMetadata();
    const Ort::AllocatedStringPtr value = metadata.LookupCustomMetadataMapAllocated(key, allocator);
    // A missing key is no error: it gives an empty optional, while a failed lookup gives the error
    // text.
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(value.get());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Multiplies the dimensions: [2, 3, 4] gives 24 and an empty shape, a scalar, gives 1. A negative
// (unknown) dimension or a product too large for size_t gives 0, the same answer as a real
// dimension of 0. The division tests for overflow before multiplying, and a zero dimension skips
// it.
std::size_t element_count(std::span<const std::int64_t> shape) {
  std::size_t count = 1;
  for (const std::int64_t dim : shape) {
    if (dim < 0) return 0;
    const auto d = static_cast<std::size_t>(dim);
    if (d != 0 && count > SIZE_MAX / d) return 0;
    count *= d;
  }
  return count;
}

std::string shape_text(std::span<const std::int64_t> shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

template <typename T>
std::expected<Ort::Value, std::string> tensor_from_raw(std::span<const std::int64_t> shape, std::span<T> data) {
  const std::size_t product = element_count(shape);
  if (product != data.size()) {
    return std::unexpected(fmt::format(
        "Cannot create a tensor from raw data; shape {} ({} elements) is different from the length of the data "
        "provided ({} elements)",
        shape_text(shape), product, data.size()));
  }
  try {
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    // The tensor uses `data` in place without copying it, so the buffer must outlive the tensor,
    // and later writes to the buffer show in it.
    return Ort::Value::CreateTensor<T>(memory, data.data(), data.size(), shape.data(), shape.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The template's body is in this source file, so other files can link only against the element
// types instantiated here.
template std::expected<Ort::Value, std::string> tensor_from_raw<float>(std::span<const std::int64_t>, std::span<float>);
template std::expected<Ort::Value, std::string> tensor_from_raw<std::int32_t>(std::span<const std::int64_t>,
                                                                              std::span<std::int32_t>);
template std::expected<Ort::Value, std::string> tensor_from_raw<std::int64_t>(std::span<const std::int64_t>,
                                                                              std::span<std::int64_t>);

std::expected<Ort::Value, std::string> zero_f32_tensor(std::span<const std::int64_t> shape) {
  try {
    Ort::AllocatorWithDefaultOptions allocator;
    Ort::Value value = Ort::Value::CreateTensor<float>(allocator, shape.data(), shape.size());
    float* data = value.GetTensorMutableData<float>();
    // Memory from the allocator is not initialised, so each element has to be written before the
    // tensor is used.
    std::fill_n(data, element_count(shape), 0.0f);
    return value;
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<TensorInfo, std::string> tensor_info(const Ort::Value& value) {
  try {
    if (!value.IsTensor()) return std::unexpected(std::string("the value is not a tensor"));
    const auto info = value.GetTensorTypeAndShapeInfo();
    return TensorInfo{info.GetElementType(), info.GetShape()};
  } catch (const Ort::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The names are string literals, so the returned view stays valid; types not listed share one text
// and cannot be told apart by it.
std::string_view element_type_name(ONNXTensorElementDataType type) {
  switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "f32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE: return "f64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8: return "i8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8: return "u8";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "i32";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "i64";
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL: return "bool";
    default: return "another type";
  }
}

}  // namespace tavik::providers_local::ort

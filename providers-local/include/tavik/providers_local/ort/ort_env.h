#pragma once
// The process's one ONNX Runtime environment. Every model session of the
// program is created in it, and its log reaches ours: ONNX Runtime's
// warnings and errors are written with the target
// "providers_local::onnxruntime".
//
// Thread contract: any thread. The environment is created on first use and
// lives until the process ends (sessions may be dropped during exit).

#include <onnxruntime_cxx_api.h>

#include <string_view>

namespace tavik::providers_local::ort {

inline constexpr std::string_view ORT_LOG_TARGET = "providers_local::onnxruntime";

// The environment; throws Ort::Exception when ONNX Runtime cannot create
// it (callers run it inside their ONNX Runtime error handling).
Ort::Env& environment();

// The version ONNX Runtime reports ("1.21.0").
std::string_view runtime_version();

}  // namespace tavik::providers_local::ort

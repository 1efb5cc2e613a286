#pragma once
// The tiny generated speech models the download tests serve and install:
// the streaming recogniser's folders (onnx/nemotron/<variant>/) and a Whisper
// model (ggml-tiny.bin), generated once for the process.

#include <filesystem>

namespace tavik::providers_local_testing {

const std::filesystem::path& tiny_speech_models();

}  // namespace tavik::providers_local_testing

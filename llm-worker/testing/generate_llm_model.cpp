// tavik_generate_llm_model <file.gguf> [tiny|base]: writes a generated model
// of the llama architecture (generated_llm.h) for the end-to-end tests.

#include <cstdio>
#include <string_view>

#include "tavik/llm_worker_testing/generated_llm.h"

int main(int argc, char** argv) {
  using tavik::llm_worker_testing::LlmSize;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tavik_generate_llm_model <file.gguf> [tiny|base]\n");
    return 2;
  }
  const std::string_view size = argc == 3 ? argv[2] : "tiny";
  if (size != "tiny" && size != "base") {
    std::fprintf(stderr, "unknown size %s\n", argv[2]);
    return 2;
  }
  auto written = tavik::llm_worker_testing::write_llm_model(argv[1], size == "tiny" ? LlmSize::Tiny : LlmSize::Base);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

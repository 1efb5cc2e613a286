// tavik_generate_llm_model <file.gguf> [tiny|base|gemma4]: writes a generated
// model (generated_llm.h) for the end-to-end tests.

#include <cstdio>
#include <string_view>

#include "tavik/llm_worker_testing/generated_llm.h"

int main(int argc, char** argv) {
  using tavik::llm_worker_testing::LlmSize;
  // Status 2 stands for wrong arguments, 1 for a model that could not be written.
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: tavik_generate_llm_model <file.gguf> [tiny|base|gemma4]\n");
    return 2;
  }
  const std::string_view size = argc == 3 ? argv[2] : "tiny";
  if (size != "tiny" && size != "base" && size != "gemma4") {
    // argv[2] exists here: without it the size is "tiny", which passes the check.
    std::fprintf(stderr, "unknown size %s\n", argv[2]);
    return 2;
  }
  // "gemma4" has its own writer; just "tiny" and "base" reach the inner choice, so anything not
  // tiny is Base there.
  auto written = size == "gemma4" ? tavik::llm_worker_testing::write_gemma4_model(argv[1])
                                  : tavik::llm_worker_testing::write_llm_model(
                                        argv[1], size == "tiny" ? LlmSize::Tiny : LlmSize::Base);
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  return 0;
}

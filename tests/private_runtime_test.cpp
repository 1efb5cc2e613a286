// Tavik's programs run on the system's C library and C++ runtime; only the
// engines come from the private runtime folder (the build tree's copy of
// it), found through the program's run path. These tests run in a program
// that has loaded every engine (ggml with all its back ends, whisper.cpp,
// llama.cpp, ONNX Runtime) and read what the process maps.

#include <gtest/gtest.h>
#include <llama.h>
#include <onnxruntime_c_api.h>
#include <whisper.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tavik/ggml_backends/ggml_backends.h"

namespace {

const std::filesystem::path PROGRAM_LIB = TAVIK_PROGRAM_LIB_DIR;

// The C library's parts, the C++ and gcc runtimes, and OpenMP's runtime.
const std::set<std::string> SYSTEM_ONLY = {"ld-linux-x86-64.so.2", "libc.so.6",      "libm.so.6",
                                           "libpthread.so.0",      "libdl.so.2",     "libresolv.so.2",
                                           "libstdc++.so.6",       "libgcc_s.so.1",  "libgomp.so.1"};
const std::set<std::string> ENGINES = {"libggml.so", "libggml-base.so", "libggml-cpu-", "libwhisper.so", "libllama.so",
                                       "libonnxruntime.so"};

// The real paths of the files the process maps whose names start with one of `names`.
std::set<std::filesystem::path> mapped(const std::set<std::string>& names) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::filesystem::path> found;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(line.substr(slash), error);
    if (error) path = line.substr(slash);
    for (const auto& name : names) {
      if (path.filename().string().starts_with(name)) found.insert(path);
    }
  }
  return found;
}

class EnginesLoaded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Every back end ggml has, as the engines load them at their first use.
    tavik::ggml_backends::load_all();
    // Each engine's library, by a call into it.
    ASSERT_NE(whisper_print_system_info(), nullptr);
    ASSERT_GE(llama_max_devices(), 1u);
    ASSERT_NE(OrtGetApiBase(), nullptr);
  }
};

TEST_F(EnginesLoaded, TheCLibraryAndCppRuntimeAreTheSystemsAndOpenMpIsNotLoaded) {
  const auto files = mapped(SYSTEM_ONLY);
  EXPECT_GE(files.size(), 4u);
  const std::filesystem::path system = std::filesystem::canonical("/lib/x86_64-linux-gnu");
  for (const auto& file : files) {
    EXPECT_EQ(file.parent_path(), system) << file << " is mapped from outside the system's library folder";
    EXPECT_FALSE(file.filename().string().starts_with("libgomp")) << "OpenMP's runtime is loaded: " << file;
  }
}

TEST_F(EnginesLoaded, TheEnginesComeFromTheRuntimeFolder) {
  const auto files = mapped(ENGINES);
  const std::filesystem::path folder = std::filesystem::canonical(PROGRAM_LIB);
  std::set<std::string> seen;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    EXPECT_TRUE(file.parent_path() == folder || file.parent_path() == folder / "ggml")
        << file << " is mapped from outside " << folder;
    for (const auto& engine : ENGINES) {
      if (name.starts_with(engine)) seen.insert(engine);
    }
  }
  EXPECT_EQ(seen, ENGINES);
}

}  // namespace

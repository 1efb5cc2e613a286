// Whisper beside ggml's Vulkan back end on a machine whose only Vulkan
// device is Mesa's software renderer (lavapipe), made visible to ggml as a
// user or a test might (GGML_VK_VISIBLE_DEVICES): ggml calls it a graphics
// card, but Whisper stays on the processor, where it runs far faster and
// gives the results the other tests expect. The variables are set before
// main, so that they hold when ggml first lists its devices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "generated_model.h"
#include "tavik/providers_local/whisper_model.h"
#include "tavik/providers_local_testing/whisper_fixtures.h"
#include "tavik/testing/temp_dir.h"

namespace tavik::providers_local {
namespace {

const std::filesystem::path LAVAPIPE_DRIVER = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

const bool LAVAPIPE_VISIBLE = [] {
  for (const char* name : {"VK_DRIVER_FILES", "VK_ICD_FILENAMES"}) ::setenv(name, LAVAPIPE_DRIVER.c_str(), 1);
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  // The Vulkan back end writes the timings of what ran on it to standard
  // error when it is let go.
  ::setenv("GGML_VK_PERF_LOGGER", "1", 1);
  return true;
}();

// What the process writes to standard error while `work` runs.
template <typename Work>
std::string standard_error_of(const std::filesystem::path& file, Work&& work) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  std::FILE* capture = std::fopen(file.c_str(), "w");
  ::dup2(::fileno(capture), STDERR_FILENO);
  work();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::fclose(capture);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WhisperBesideASoftwareVulkanDevice, StaysOnTheProcessor) {
  ASSERT_TRUE(LAVAPIPE_VISIBLE);
  ASSERT_TRUE(std::filesystem::exists(LAVAPIPE_DRIVER)) << "mesa-vulkan-drivers is not installed";
  EXPECT_EQ(whisper_device_name(), "CPU");
  tavik::testing::TempDir dir;
  const auto audio = providers_local_testing::spoken("The budget meeting starts at nine.", 2000);
  const std::string written = standard_error_of(dir.path() / "stderr", [&] {
    auto model = load_whisper_model(testing::generated_model(), 1, std::nullopt, "en");
    ASSERT_TRUE(model.has_value()) << model.error();
    auto segments = (*model)->transcribe(audio, "en");
    ASSERT_TRUE(segments.has_value()) << segments.error().to_string();
    EXPECT_FALSE(segments->empty());
  });
  EXPECT_EQ(written.find("Vulkan Timings"), std::string::npos) << "Whisper ran on the Vulkan device:\n" << written;
}

}  // namespace
}  // namespace tavik::providers_local

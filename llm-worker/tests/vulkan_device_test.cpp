// The worker on ggml's Vulkan back end, with Mesa's software Vulkan device
// (lavapipe) as the machine's only Vulkan driver: the probe lists it as the
// software renderer it is (kind "cpu", whatever ggml's own type for it), the
// worker leaves the model on the processor unless the device is named, and
// named, the model's layers run through the Vulkan back end and answer as
// they do on the processor.
//
// ggml lists a Vulkan device of type CPU only when GGML_VK_VISIBLE_DEVICES
// names it; the loader is held to lavapipe's driver file, so that a
// machine's own graphics card takes no part.

#include <gtest/gtest.h>

#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/testing/temp_dir.h"
#include "worker_run.h"

namespace tavik::llm_worker {
namespace {

namespace fs = std::filesystem;

const fs::path LAVAPIPE_DRIVER = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// Only lavapipe, made visible to ggml; the Vulkan back end's timings on
// standard error show which operations ran through it.
Environment lavapipe_only() {
  return {{"VK_DRIVER_FILES", LAVAPIPE_DRIVER.string()},
          {"VK_ICD_FILENAMES", LAVAPIPE_DRIVER.string()},
          {"GGML_VK_VISIBLE_DEVICES", "0"},
          {"GGML_VK_PERF_LOGGER", "1"}};
}

class WorkerOnVulkan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(LAVAPIPE_DRIVER)) << "Mesa's software Vulkan driver (mesa-vulkan-drivers) is not installed";
    ASSERT_TRUE(llm_worker_testing::write_llm_model(model(), llm_worker_testing::LlmSize::Tiny));
  }
  fs::path model() const { return m_dir.path() / "tiny.gguf"; }
  ProgramRun serve(const Environment& environment) {
    const json::Value summary = summarize::classic_summary_schema();
    return run_worker(m_dir.path(), {"--model", model().string(), "--ctx", "2048"},
                      {worker_request("q1", "Reply with the word ready.", 4),
                       worker_request("q2", "we ship on Friday", 300, &summary)},
                      environment);
  }

  testing::TempDir m_dir;
};

TEST_F(WorkerOnVulkan, TheProbeListsTheSoftwareDeviceAsNoGraphicsCard) {
  const ProgramRun probe = run_worker(m_dir.path(), {"--probe"}, {}, lavapipe_only());
  ASSERT_TRUE(probe.exited_cleanly()) << probe.err;
  auto report = json::parse(probe.out);
  ASSERT_TRUE(report) << probe.out;
  const json::Value* vulkan = nullptr;
  for (const auto& device : report->find("devices")->as_array()) {
    if (device.find("backend")->as_string() == "Vulkan") vulkan = &device;
  }
  ASSERT_NE(vulkan, nullptr) << "no Vulkan device listed: " << probe.out;
  EXPECT_TRUE(vulkan->find("name")->as_string().starts_with("llvmpipe")) << probe.out;
  // ggml calls it a discrete card; its driver says it is the processor.
  EXPECT_EQ(vulkan->find("kind")->as_string(), "cpu") << probe.out;
  EXPECT_GT(vulkan->find("memory_bytes")->as_u64(), 0u) << probe.out;
}

TEST_F(WorkerOnVulkan, NamedTheDeviceRunsTheModelsLayersAndAnswersAsTheProcessorDoes) {
  Environment named = lavapipe_only();
  named["TAVIK_LLM_DEVICE"] = "Vulkan0";
  const ProgramRun on_vulkan = serve(named);
  ASSERT_TRUE(on_vulkan.exited_cleanly()) << on_vulkan.err;
  EXPECT_NE(on_vulkan.err.find("tavik-llm: the model's layers run on Vulkan0 (llvmpipe"), std::string::npos)
      << on_vulkan.err;
  EXPECT_NE(on_vulkan.err.find("Vulkan Timings:"), std::string::npos) << on_vulkan.err;
  EXPECT_NE(on_vulkan.err.find("MUL_MAT"), std::string::npos) << "the layers' products ran on the device";

  const ProgramRun on_processor = serve(lavapipe_only());
  ASSERT_TRUE(on_processor.exited_cleanly()) << on_processor.err;
  EXPECT_NE(on_processor.err.find("tavik-llm: the model runs on the processor: no graphics card"), std::string::npos)
      << "a software device is not chosen by itself: " << on_processor.err;
  EXPECT_EQ(on_processor.err.find("Vulkan Timings:"), std::string::npos) << on_processor.err;

  const auto vulkan_replies = on_vulkan.replies();
  const auto processor_replies = on_processor.replies();
  ASSERT_EQ(vulkan_replies.size(), 2u) << on_vulkan.out;
  ASSERT_EQ(processor_replies.size(), 2u) << on_processor.out;
  EXPECT_EQ(vulkan_replies[0].text, " ready") << vulkan_replies[0].error.value_or("");
  ASSERT_TRUE(vulkan_replies[1].text) << vulkan_replies[1].error.value_or("");
  EXPECT_TRUE(json::parse(*vulkan_replies[1].text)) << *vulkan_replies[1].text;
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(vulkan_replies[i].text, processor_replies[i].text) << i;
}

TEST_F(WorkerOnVulkan, AWorkerToldToUseTheProcessorOrANameNoDeviceHasStaysThere) {
  const std::pair<std::string, std::string> cases[] = {
      {"cpu", "tavik-llm: the model runs on the processor: TAVIK_LLM_DEVICE=cpu"},
      {"Vulkan7", "tavik-llm: the model runs on the processor: TAVIK_LLM_DEVICE names no graphics device (Vulkan7)"},
      {"CPU", "tavik-llm: the model runs on the processor: TAVIK_LLM_DEVICE=CPU"},
  };
  for (const auto& [named, logged] : cases) {
    Environment environment = lavapipe_only();
    environment["TAVIK_LLM_DEVICE"] = named;
    const ProgramRun served = serve(environment);
    ASSERT_TRUE(served.exited_cleanly()) << served.err;
    EXPECT_NE(served.err.find(logged), std::string::npos) << named << ":\n" << served.err;
    EXPECT_EQ(served.err.find("Vulkan Timings:"), std::string::npos) << named;
    const auto replies = served.replies();
    ASSERT_EQ(replies.size(), 2u) << served.out;
    EXPECT_EQ(replies[0].text, " ready") << named;
  }
}

}  // namespace
}  // namespace tavik::llm_worker

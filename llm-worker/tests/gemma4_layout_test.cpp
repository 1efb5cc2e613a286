// The worker on a model laid out as Google's quantization-aware Gemma 4 E4B
// file (generated_llm.h, write_gemma4_model): the layers that share an
// earlier layer's K and V carry no K and V tensors of their own, and the
// linked llama.cpp loads the file as it is and answers a chat and a
// schema-bound summary request through Gemma 4's own turns.

#include <gguf.h>
#include <gtest/gtest.h>

#include "tavik/llm_worker_testing/generated_llm.h"
#include "tavik/summarize/summary_requests.h"
#include "tavik/testing/temp_dir.h"
#include "worker_run.h"

namespace tavik::llm_worker {
namespace {

namespace fs = std::filesystem;

// Writes a new model for each test, one of which reads the file's tables directly while the other
// runs the worker on it.
class Gemma4Layout : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(llm_worker_testing::write_gemma4_model(model())); }
  fs::path model() const { return m_dir.path() / "gemma-4-layout.gguf"; }

  testing::TempDir m_dir;
};

TEST_F(Gemma4Layout, TheSharedKvLayersHaveNoKAndVOfTheirOwn) {
  // no_alloc with no ggml context reads just the metadata and the tensor descriptions, which is
  // all that is looked at here.
  gguf_init_params params{true, nullptr};
  std::unique_ptr<gguf_context, decltype(&gguf_free)> file(gguf_init_from_file(model().c_str(), params), &gguf_free);
  ASSERT_NE(file, nullptr);
  // The key must exist and hold a u32, because gguf checks both by assertion and a missing key
  // would abort the test program.
  const auto u32 = [&](const char* key) { return gguf_get_val_u32(file.get(), gguf_find_key(file.get(), key)); };
  EXPECT_EQ(std::string(gguf_get_val_str(file.get(), gguf_find_key(file.get(), "general.architecture"))), "gemma4");
  const std::uint32_t layers = u32("gemma4.block_count");
  const std::uint32_t shared = u32("gemma4.attention.shared_kv_layers");
  // Without a sharing layer the loop below would pass on a file in which every layer has its own
  // tensors.
  ASSERT_GT(shared, 0u);
  for (std::uint32_t layer = 0; layer < layers; ++layer) {
    for (const char* tensor : {"attn_k", "attn_v", "attn_k_norm"}) {
      const std::string name = "blk." + std::to_string(layer) + "." + tensor + ".weight";
      // The two sides are equal only if the tensor is present in the early layers and absent from
      // the sharing ones. With 12 layers of which 6 share, blk.0 to blk.5 must have it and blk.6
      // to blk.11 must not.
      EXPECT_EQ(gguf_find_tensor(file.get(), name.c_str()) >= 0, layer < layers - shared) << name;
    }
  }
  // gguf_find_tensor gives a negative index for a name the file lacks.
  EXPECT_LT(gguf_find_tensor(file.get(), "output.weight"), 0) << "the head is the token embeddings";
  for (const char* key : {"gemma4.attention.sliding_window_pattern", "gemma4.embedding_length_per_layer_input",
                          "gemma4.attention.key_length_swa", "gemma4.rope.freq_base_swa",
                          "gemma4.final_logit_softcapping", "tokenizer.ggml.merges"}) {
    EXPECT_GE(gguf_find_key(file.get(), key), 0) << key;
  }
}

TEST_F(Gemma4Layout, TheWorkerLoadsItAndAnswersASchemaBoundSummary) {
  const json::Value summary = summarize::classic_summary_schema();
  // Both requests go to one worker run, so the second also shows that the worker goes on serving
  // after the first answer.
  const ProgramRun served =
      run_worker(m_dir.path(), {"--model", model().string(), "--ctx", "4096"},
                 {worker_request("q1", "Reply with the word ready.", 4),
                  worker_request("q2", "[00:00:01] Ana: we ship on Friday", 300, &summary, "Summarise the meeting.")});
  ASSERT_TRUE(served.exited_cleanly()) << served.err;
  EXPECT_NE(served.err.find("tavik-llm: loaded gemma-4-layout.gguf"), std::string::npos) << served.err;
  const auto replies = served.replies();
  // Fatal, because the replies are indexed below.
  ASSERT_EQ(replies.size(), 2u) << served.out << served.err;
  EXPECT_EQ(replies[0].text, " ready") << replies[0].error.value_or("") << "\n" << served.err;
  // " ready" is a single token, so a count of 1 also shows that the turn marker is not counted.
  EXPECT_EQ(replies[0].completion_tokens, 1u) << "the turn ends at Gemma 4's own turn marker";

  ASSERT_TRUE(replies[1].text) << replies[1].error.value_or("");
  auto answer = json::parse(*replies[1].text);
  ASSERT_TRUE(answer) << *replies[1].text;
  // Only the presence of the keys is checked: the model's weights are generated, so the values
  // carry no meaning.
  for (const char* key : {"tldr", "action_items", "decisions", "open_questions", "key_topics"}) {
    EXPECT_NE(answer->find(key), nullptr) << key << " in " << *replies[1].text;
  }
  // A count of 300, the limit given in the request, could mean that the answer was cut off there.
  EXPECT_LT(replies[1].completion_tokens, 300u) << "the answer ended by itself";
}

}  // namespace
}  // namespace tavik::llm_worker

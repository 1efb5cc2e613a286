#pragma once
// One model loaded by llama.cpp with its context, answering one request at
// a time: the prompt through the chat template, then greedy decoding, held
// to a grammar when the request has a schema, up to the request's token
// limit or the end of the context.
//
// Thread contract: one thread uses a session.

#include <llama.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavik/ggml_backends/cpu_threadpool.h"
#include "tavik/summarize/worker_protocol.h"


namespace tavik::llm_worker {

struct Answer {
  std::string text;  // valid UTF-8
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};

class ModelSession {
 public:
  // Loads the model with a context of `context_tokens`, or of the model's
  // own length when that is shorter. The error says why it cannot.
  static std::expected<std::unique_ptr<ModelSession>, std::string> open(const std::filesystem::path& model,
                                                                         std::uint32_t context_tokens);
  ~ModelSession();
  ModelSession(const ModelSession&) = delete;
  ModelSession& operator=(const ModelSession&) = delete;

  std::uint32_t context_tokens() const { return m_context_tokens; }

  // `grammar` (GBNF, root rule "root") holds the answer when given.
  std::expected<Answer, std::string> answer(std::string_view system,
                                            const std::vector<summarize::WorkerMessage>& messages,
                                            const std::string* grammar, std::uint32_t max_tokens);

 private:
  ModelSession(llama_model* model, llama_context* context, std::uint32_t context_tokens,
               std::unique_ptr<ggml_backends::CpuThreadpool> pool);

  // Outlives the context, whose graphs run on it.
  std::unique_ptr<ggml_backends::CpuThreadpool> m_pool;
  llama_model* m_model;
  llama_context* m_context;
  std::uint32_t m_context_tokens;
  std::vector<llama_token_data> m_candidates;
};

}  // namespace tavik::llm_worker

/*
 * Loads a GGUF model with its context and produces answers by greedy decoding, optionally held to
 * a grammar. Opening checks the file, places the model on a device, limits the context to the
 * trained length and attaches a thread pool. Each answer clears the context's memory, decodes the
 * prompt in batches, then picks, records and decodes one token at a time. The context's memory and
 * the candidate buffer are shared between calls, so answers cannot overlap.
 */
#include "model_session.h"

#include <llama.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "chat_prompt.h"
#include "tavik/base/utf8.h"
#include "tavik/llm_worker/llama_settings.h"
#include "worker_log.h"

namespace tavik::llm_worker {

namespace {

constexpr std::string_view MODEL_FILE_MAGIC = "GGUF";

// Lets a unique_ptr own the sampler, so the early error returns in answer free it too.
struct SamplerFree {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, SamplerFree>;

// Reads just the first four bytes, so a wrong path or another kind of file gets a plain error
// before any device is chosen or model loaded. A file shorter than four bytes counts as not GGUF.
std::expected<void, std::string> check_model_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::unexpected(fmt::format("the model file {} cannot be opened", path.string()));
  char magic[4] = {};
  file.read(magic, sizeof magic);
  if (file.gcount() != sizeof magic || std::string_view(magic, sizeof magic) != MODEL_FILE_MAGIC) {
    return std::unexpected(fmt::format("{} is not a GGUF model file", path.string()));
  }
  return {};
}

// The token the grammar allows at this step, highest logit first, checking
// the greedy choice alone before the whole vocabulary: the grammar then
// costs a full pass only when the model wants to leave it.
std::optional<llama_token> allowed_best(llama_sampler* grammar, const float* logits, std::int32_t vocabulary,
                                        llama_token greedy, std::vector<llama_token_data>& candidates) {
  // The grammar marks a refused token by setting its logit to minus infinity; it does not remove
  // it from the array. A greedy token whose logit survives is already the best one allowed.
  llama_token_data alone{greedy, logits[greedy], 0.0f};
  llama_token_data_array one{&alone, 1, -1, false};
  llama_sampler_apply(grammar, &one);
  if (alone.logit != -INFINITY) return greedy;
  // The buffer belongs to the session and keeps its capacity, so later full passes need no new
  // allocation. It is refilled each time because the grammar overwrites the logits.
  candidates.resize(static_cast<std::size_t>(vocabulary));
  for (llama_token token = 0; token < vocabulary; ++token) candidates[token] = {token, logits[token], 0.0f};
  llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
  llama_sampler_apply(grammar, &all);
  std::optional<llama_token> best;
  float best_logit = -INFINITY;
  for (std::size_t i = 0; i < all.size; ++i) {
    // Refused tokens sit at minus infinity and never pass this strict test, so best stays empty
    // when the grammar allows nothing.
    if (all.data[i].logit > best_logit) {
      best_logit = all.data[i].logit;
      best = all.data[i].id;
    }
  }
  return best;
}

// On equal logits the lowest token id wins, which keeps the choice repeatable.
llama_token greedy_of(const float* logits, std::int32_t vocabulary) {
  llama_token best = 0;
  for (llama_token token = 1; token < vocabulary; ++token) {
    if (logits[token] > logits[best]) best = token;
  }
  return best;
}

std::string piece_of(const llama_vocab* vocab, llama_token token) {
  char buffer[256];
  // A negative result is the size needed: -300 means the piece takes 300 bytes, and the second
  // call gets a buffer of that size. The last argument keeps special tokens from being written out
  // as text.
  const int length = llama_token_to_piece(vocab, token, buffer, sizeof buffer, 0, false);
  if (length >= 0) return std::string(buffer, static_cast<std::size_t>(length));
  std::string large(static_cast<std::size_t>(-length), '\0');
  const int again = llama_token_to_piece(vocab, token, large.data(), -length, 0, false);
  large.resize(again > 0 ? static_cast<std::size_t>(again) : 0);
  return large;
}

}  // namespace

ModelSession::ModelSession(llama_model* model, llama_context* context, std::uint32_t context_tokens,
                           std::unique_ptr<ggml_backends::CpuThreadpool> pool)
    : m_pool(std::move(pool)), m_model(model), m_context(context), m_context_tokens(context_tokens) {}

// The context uses the model, so it is freed first. The pool is a member and is destroyed after
// this body, when no context can use it any more.
ModelSession::~ModelSession() {
  llama_free(m_context);
  llama_model_free(m_model);
}

std::expected<std::unique_ptr<ModelSession>, std::string> ModelSession::open(const std::filesystem::path& path,
                                                                              std::uint32_t context_tokens) {
  if (auto checked = check_model_file(path); !checked) return std::unexpected(checked.error());
  const auto start = std::chrono::steady_clock::now();
  DevicePlacement placement = DevicePlacement::from_environment();
  log_line(placement.description());
  llama_model* model = llama_model_load_from_file(path.c_str(), worker_model_params(placement));
  if (model == nullptr) {
    const std::string reason = library_error();
    return std::unexpected(fmt::format("the model {} cannot be loaded{}{}", path.string(), reason.empty() ? "" : ": ",
                                       reason));
  }
  // Asking for 32768 tokens from a model trained on 8192 gives 8192. A trained length of zero or
  // less sets no limit.
  std::uint32_t tokens = context_tokens;
  const std::int32_t trained = llama_model_n_ctx_train(model);
  if (trained > 0 && tokens > static_cast<std::uint32_t>(trained)) {
    log_line(fmt::format("the model holds at most {} tokens of context; using that, not {}", trained, tokens));
    tokens = static_cast<std::uint32_t>(trained);
  }
  llama_context* context = llama_init_from_model(model, worker_context_params(tokens));
  if (context == nullptr) {
    // No session owns the model yet, so this path has to free it.
    llama_model_free(model);
    return std::unexpected(fmt::format("no context of {} tokens can be made for the model", tokens));
  }
  // The decode's threads are kept from token to token, on a pool of the
  // context's thread count.
  auto pool = ggml_backends::CpuThreadpool::make(worker_thread_count());
  // Without a pool the context still runs, on the thread count set in its parameters, so a failed
  // pool is no error.
  if (pool) llama_attach_threadpool(context, pool->get(), nullptr);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  const std::string threads =
      pool ? fmt::format("{} threads kept in a pool", pool->threads()) : fmt::format("{} threads", worker_thread_count());
  log_line(fmt::format("loaded {} in {} ms: {} parameters, context {} tokens, {}", path.filename().string(), ms,
                       llama_model_n_params(model), llama_n_ctx(context), threads));
  // The session keeps the size the context reports, which may differ from the one asked for, and
  // answer measures its limits against it.
  return std::unique_ptr<ModelSession>(new ModelSession(model, context, llama_n_ctx(context), std::move(pool)));
}

std::expected<Answer, std::string> ModelSession::answer(std::string_view system,
                                                        const std::vector<summarize::WorkerMessage>& messages,
                                                        const std::string* grammar_text, std::uint32_t max_tokens) {
  const llama_vocab* vocab = llama_model_get_vocab(m_model);
  const std::int32_t vocabulary = llama_vocab_n_tokens(vocab);
  std::vector<llama_token> prompt = chat_prompt_tokens(m_model, system, messages);
  Answer answer;
  answer.prompt_tokens = static_cast<std::uint32_t>(prompt.size());
  // A prompt that exactly fills the context is refused too, since no position would be left for
  // the answer. With 4096 tokens of context, 4095 of prompt leave room for one.
  if (prompt.size() >= m_context_tokens) {
    return std::unexpected(fmt::format("the prompt is {} tokens, more than the context of {} tokens holds", prompt.size(),
                                       m_context_tokens));
  }
  // Accepting tokens advances the grammar's state, so each request builds its own sampler.
  Sampler grammar;
  if (grammar_text != nullptr) {
    grammar.reset(llama_sampler_init_grammar(vocab, grammar_text->c_str(), "root"));
    if (!grammar) return std::unexpected(std::string("the answer's grammar was refused by llama.cpp"));
  }

  // Without this the new prompt would be placed after the previous request's tokens and read as
  // their continuation.
  llama_memory_clear(llama_get_memory(m_context), true);
  const std::size_t batch = llama_n_batch(m_context);
  // One decode call takes at most a batch of tokens: 1100 tokens with a batch of 512 go in as 512,
  // 512 and 76.
  for (std::size_t at = 0; at < prompt.size(); at += batch) {
    const auto count = static_cast<std::int32_t>(std::min(batch, prompt.size() - at));
    if (const int status = llama_decode(m_context, llama_batch_get_one(prompt.data() + at, count)); status != 0) {
      return std::unexpected(fmt::format("the model cannot read the prompt (decode status {})", status));
    }
  }
  std::size_t position = prompt.size();
  std::string text;
  while (answer.completion_tokens < max_tokens && position < m_context_tokens) {
    // Index -1 is the last output of the latest decode: the prompt's final token at first, then
    // the token just added.
    const float* logits = llama_get_logits_ith(m_context, -1);
    llama_token token = greedy_of(logits, vocabulary);
    if (grammar) {
      auto allowed = allowed_best(grammar.get(), logits, vocabulary, token, m_candidates);
      if (!allowed) return std::unexpected(std::string("the answer cannot go on within its schema"));
      token = *allowed;
    }
    // The end token is neither written to the text nor counted.
    if (llama_vocab_is_eog(vocab, token)) break;
    text += piece_of(vocab, token);
    ++answer.completion_tokens;
    if (grammar) {
      try {
        // The grammar must see exactly the token that was chosen, since the next allowed_best call
        // judges from this state. llama.cpp reports a token that does not fit by throwing, which
        // becomes an error result here.
        llama_sampler_accept(grammar.get(), token);
      } catch (const std::exception&) {
        return std::unexpected(std::string("the answer left its schema"));
      }
    }
    // The last token needs no decode because nothing is chosen after it: a limit of 3 picks three
    // tokens and decodes two.
    if (answer.completion_tokens == max_tokens) break;
    if (const int status = llama_decode(m_context, llama_batch_get_one(&token, 1)); status != 0) {
      return std::unexpected(fmt::format("the model cannot go on (decode status {})", status));
    }
    ++position;
  }
  // A character's bytes can be spread over several tokens, so the pieces are joined raw and only
  // the whole text is made valid. The token limit can also cut a character short.
  answer.text = base::utf8_lossy(text);
  return answer;
}

}  // namespace tavik::llm_worker

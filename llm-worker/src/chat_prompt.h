#pragma once
// A request's system prompt and messages as the model's prompt tokens,
// through the chat template the model file carries (ChatML when it carries
// none that llama.cpp knows). Gemma 4's turns ("<|turn>user\n...<turn|>"),
// which the linked llama.cpp does not render, are written here, with the
// model's turn opened and its thinking left out as Gemma 4's template does.
//
// The template's own markers are read as the model's special tokens; the
// messages' text is not, so a transcript that happens to hold a marker such
// as "<|im_end|>" stays text and cannot end its turn early.
//
// Thread contract: pure over the model, which may be shared.

#include <llama.h>

#include <string_view>
#include <vector>

#include "tavik/summarize/worker_protocol.h"

namespace tavik::llm_worker {

std::vector<llama_token> chat_prompt_tokens(const llama_model* model, std::string_view system,
                                            const std::vector<summarize::WorkerMessage>& messages);

}  // namespace tavik::llm_worker

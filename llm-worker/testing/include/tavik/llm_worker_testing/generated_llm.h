#pragma once
// Language models of the llama architecture with random weights, written as
// GGUF files with ggml's own writer, for the worker's tests and benchmark.
// No trained weights can be downloaded here; these files have the format,
// tensor names, shapes and tokenizer the worker loads in a real model, so
// the loading, prompting, sampling and grammar code runs for real.
//
// The vocabulary is SentencePiece-style ("llama"): the special tokens, the
// 256 byte tokens (so any text can be written), the printable ASCII
// characters and a few words. The chat template is ChatML.
//
// - Tiny: two layers, 64 wide, a few hundred tokens, a context of 32768.
//   Its output is shaped so that greedy decoding ends quickly: after any
//   token but " ready" it prefers " ready", then a quote, then closing
//   brackets; after " ready" it prefers ending the turn. A chat answer is
//   " ready"; a schema-bound answer is the shortest value the schema allows,
//   with " ready" in its strings and 0 for its digits (a chapter starts at
//   00:00:00, where every transcript does).
// - Base: the size of a small production model (12 layers, 768 wide, a
//   32000-token vocabulary, Q8_0 weights, about 130 MB), for timing. It
//   never ends a turn on its own, so a request runs to its token limit.
//
// Thread contract: the functions are pure apart from the file they write.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavik::llm_worker_testing {

enum class LlmSize { Tiny, Base };

// Writes the model to `path` (its folder must exist); the error is a text.
std::expected<void, std::string> write_llm_model(const std::filesystem::path& path, LlmSize size);

// A tiny model of the gemma4 architecture laid out as Google's
// quantization-aware Gemma 4 E4B file is: its metadata keys, its tokenizer
// ("gemma4": merges over SentencePiece pieces, turn markers "<|turn>" and
// "<turn|>"), sliding-window layers with a full-attention layer every
// sixth, the last half of the layers sharing the K and V of earlier ones
// (and so without attn_k, attn_v and attn_k_norm tensors of their own),
// per-layer embeddings, a head tied to the token embeddings, soft-capped
// logits and mostly Q4_0 matrices. Twelve layers, 64 wide. It answers as
// the tiny llama model does: " ready" to a chat, the shortest value of a
// schema otherwise.
std::expected<void, std::string> write_gemma4_model(const std::filesystem::path& path);

// The tiny model's token ids the tests need.
inline constexpr std::int32_t TURN_END_TOKEN = 4;  // "<|im_end|>", the end of a turn
inline constexpr std::int32_t FIRST_BYTE_TOKEN = 5;
// The token of one byte ("<0xNN>").
constexpr std::int32_t byte_token(unsigned char byte) { return FIRST_BYTE_TOKEN + byte; }

// The context the models were made for.
inline constexpr std::uint32_t GENERATED_CONTEXT_TOKENS = 32768;

}  // namespace tavik::llm_worker_testing

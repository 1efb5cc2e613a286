/*
 * Generates a llama-architecture GGUF file with random weights whose next-token ranking is
 * nevertheless planned. Each token's embedding carries a large constant in column 0, or in column
 * 1 for " ready" in the tiny model, and the output head holds the wanted scores in those same
 * columns. The shape and the vocabulary are fixed first, because metadata, tensor sizes and the
 * planned scores all depend on them. Metadata and tensors gather in one gguf context, which is
 * written to disk at the end.
 */
#include "tavik/llm_worker_testing/generated_llm.h"

#include <cmath>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "gguf_writing.h"

namespace tavik::llm_worker_testing {
namespace {

constexpr std::string_view CHATML_TEMPLATE =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

struct Shape {
  std::uint32_t layers;
  std::uint32_t width;
  std::uint32_t heads;
  std::uint32_t kv_heads;
  std::uint32_t feed_forward;
  std::uint32_t vocabulary;  // at least the fixed tokens
  ggml_type matrix_type;
  // The constant part of every token's embedding: large against the random
  // layers, so that the output head's first columns decide the ranking.
  float embedding_lead;
};

// The tiny shape asks for 0 vocabulary entries, so it gets the fixed tokens alone; the base shape
// is filled up towards 32000 and stored as Q8_0 to keep the file smaller.
Shape shape_of(LlmSize size) {
  if (size == LlmSize::Tiny) return {2, 64, 4, 2, 128, 0, GGML_TYPE_F32, 4.0f};
  return {12, 768, 12, 4, 2048, 32000, GGML_TYPE_Q8_0, 10.0f};
}

// Order matters: a token's id is its position, and write_llm_model names "<unk>" as 0 and "<s>" as
// 1 by number. New tokens belong after these.
Vocabulary build_vocabulary(std::uint32_t size) {
  Vocabulary vocabulary;
  vocabulary.add("<unk>", 0, UNKNOWN_TOKEN);
  vocabulary.add("<s>", 0, CONTROL_TOKEN);
  vocabulary.add("</s>", 0, CONTROL_TOKEN);
  vocabulary.add("<|im_start|>", 0, CONTROL_TOKEN);
  vocabulary.add("<|im_end|>", 0, CONTROL_TOKEN);
  vocabulary.add_bytes();
  vocabulary.add(std::string(SPACE_MARK), 1, NORMAL_TOKEN);
  // Covers the printable ASCII characters 0x21 to 0x7E; the space is left out because SPACE_MARK
  // stands for it.
  for (char c = 0x21; c < 0x7F; ++c) vocabulary.add(std::string(1, c), 1, NORMAL_TOKEN);
  for (std::string_view word :
       {"ready", "the", "we", "ship", "on", "Friday", "meeting", "is", "a", "user", "assistant", "system"}) {
    vocabulary.add_word(std::string(SPACE_MARK) + std::string(word), false);
  }
  // Filler words " w0", " w1" and so on raise the count to the requested size; with size 0 the
  // loop does not run.
  for (std::uint32_t n = 0; vocabulary.tokens.size() < size; ++n) {
    vocabulary.add_word(std::string(SPACE_MARK) + "w" + std::to_string(n), false);
  }
  return vocabulary;
}

// A score of -30 for both end markers makes it very unlikely that the base model ends its answer
// by itself. after_ready stays empty, as this model does not single out " ready".
Preferences base_preferences(const Vocabulary& vocabulary) {
  Preferences preferences;
  for (std::string_view end : {"<|im_end|>", "</s>"}) preferences.after_other[vocabulary.id(end)] = -30;
  return preferences;
}

}  // namespace

std::expected<void, std::string> write_llm_model(const std::filesystem::path& path, LlmSize size) {
  const Shape shape = shape_of(size);
  const Vocabulary vocabulary = build_vocabulary(shape.vocabulary);
  const auto tokens = static_cast<std::int64_t>(vocabulary.tokens.size());
  const std::int64_t width = shape.width;
  // Width of all key or value heads together: 64 / 4 * 2 = 32 for tiny, 768 / 12 * 4 = 256 for
  // base. The heads must divide the width evenly.
  const std::int64_t kv_width = width / shape.heads * shape.kv_heads;
  const Preferences preferences =
      size == LlmSize::Tiny ? ready_then_end(vocabulary, "<|im_end|>", "</s>", {"<unk>", "<s>", "<|im_start|>"})
                            : base_preferences(vocabulary);
  // No token has id -1, so in the base model each token falls into group 0.
  const std::int32_t ready = size == LlmSize::Tiny ? vocabulary.id(std::string(SPACE_MARK) + "ready") : -1;

  // Owned with gguf_free as deleter, so the early error returns release the context too.
  std::unique_ptr<gguf_context, decltype(&gguf_free)> gguf(gguf_init_empty(), &gguf_free);
  gguf_set_val_str(gguf.get(), "general.architecture", "llama");
  gguf_set_val_str(gguf.get(), "general.name", size == LlmSize::Tiny ? "tavik-test-tiny" : "tavik-test-base");
  gguf_set_val_u32(gguf.get(), "llama.context_length", GENERATED_CONTEXT_TOKENS);
  gguf_set_val_u32(gguf.get(), "llama.embedding_length", shape.width);
  gguf_set_val_u32(gguf.get(), "llama.block_count", shape.layers);
  gguf_set_val_u32(gguf.get(), "llama.feed_forward_length", shape.feed_forward);
  gguf_set_val_u32(gguf.get(), "llama.attention.head_count", shape.heads);
  gguf_set_val_u32(gguf.get(), "llama.attention.head_count_kv", shape.kv_heads);
  gguf_set_val_u32(gguf.get(), "llama.rope.dimension_count", shape.width / shape.heads);
  gguf_set_val_f32(gguf.get(), "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(gguf.get(), "llama.vocab_size", static_cast<std::uint32_t>(tokens));
  gguf_set_val_str(gguf.get(), "tokenizer.ggml.model", "llama");
  vocabulary.write_to(gguf.get());
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.eos_token_id", TURN_END_TOKEN);
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_bool(gguf.get(), "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf.get(), "tokenizer.ggml.add_eos_token", false);
  gguf_set_val_str(gguf.get(), "tokenizer.chat_template", std::string(CHATML_TEMPLATE).c_str());

  // Counts the values of the matrices written below: embeddings and output head, then per layer Q
  // and output, K and V, and the three feed-forward matrices. A new matrix tensor has to be added
  // here as well.
  const std::size_t matrix_values = static_cast<std::size_t>(
      2 * tokens * width + shape.layers * (2 * width * width + 2 * width * kv_width + 3 * width * shape.feed_forward));
  // F32 takes 4 bytes a value. Q8_0 takes 34 bytes for 32 values, about 1.06 each, so a third of
  // the F32 size, about 1.33, leaves room. The added 4 MiB plus 4 MiB per layer, 12 MiB for tiny,
  // covers what the matrix count leaves out, such as the norms.
  TensorWriter writer(gguf.get(), matrix_values * sizeof(float) / (shape.matrix_type == GGML_TYPE_F32 ? 1 : 3) +
                                      (4 + 4 * shape.layers) * 1024 * 1024);
  if (!writer.ok()) return std::unexpected(std::string("ggml_init failed"));
  // A fixed seed for each size, so that runs do not differ by their seed.
  Random random(size == LlmSize::Tiny ? 0x7A71ULL : 0xBA5EULL);
  // The group is also the column that carries the token's lead, in the embeddings and in the
  // output head.
  const auto group_of = [&](std::int64_t token) { return token == ready ? 1 : 0; };

  std::vector<float> embeddings = random.values(static_cast<std::size_t>(tokens * width));
  for (std::int64_t token = 0; token < tokens; ++token)
    embeddings[token * width + group_of(token)] += shape.embedding_lead;
  writer.add("token_embd.weight", shape.matrix_type, width, tokens, embeddings);

  const std::vector<float> ones(static_cast<std::size_t>(width), 1.0f);
  writer.add("output_norm.weight", GGML_TYPE_F32, width, 1, ones);
  // The normalised hidden state is about sqrt(width) along its lead column.
  const float lead_scale = 1.0f / std::sqrt(static_cast<float>(width));
  std::vector<float> output = random.values(static_cast<std::size_t>(tokens * width));
  // Overwrites the random weight in the lead column for the listed tokens only. In the base model
  // sqrt(768) is about 27.7, so a score of -30 is stored as about -1.08, and times a lead of about
  // 27.7 it gives a logit near -30 again.
  for (const auto& [token, score] : preferences.after_other) output[token * width + 0] = score * lead_scale;
  for (const auto& [token, score] : preferences.after_ready) output[token * width + 1] = score * lead_scale;
  writer.add("output.weight", shape.matrix_type, width, tokens, output);

  // The layers are random and small against the lead, so they exercise the attention and
  // feed-forward tensors without deciding the ranking.
  for (std::uint32_t layer = 0; layer < shape.layers; ++layer) {
    const std::string block = "blk." + std::to_string(layer) + ".";
    writer.add(block + "attn_norm.weight", GGML_TYPE_F32, width, 1, ones);
    writer.add(block + "ffn_norm.weight", GGML_TYPE_F32, width, 1, ones);
    writer.add(block + "attn_q.weight", shape.matrix_type, width, width, random.values(width * width));
    writer.add(block + "attn_k.weight", shape.matrix_type, width, kv_width, random.values(width * kv_width));
    writer.add(block + "attn_v.weight", shape.matrix_type, width, kv_width, random.values(width * kv_width));
    writer.add(block + "attn_output.weight", shape.matrix_type, width, width, random.values(width * width));
    const std::int64_t ff = shape.feed_forward;
    writer.add(block + "ffn_gate.weight", shape.matrix_type, width, ff, random.values(width * ff));
    writer.add(block + "ffn_up.weight", shape.matrix_type, width, ff, random.values(width * ff));
    writer.add(block + "ffn_down.weight", shape.matrix_type, ff, width, random.values(ff * width));
  }
  // The false asks for the tensor data as well as the metadata.
  if (!gguf_write_to_file(gguf.get(), path.c_str(), false)) {
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

}  // namespace tavik::llm_worker_testing

#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

#include "gguf_writing.h"
#include "tavik/llm_worker_testing/generated_llm.h"

namespace tavik::llm_worker_testing {
namespace {

// Google's Gemma 4 E4B file in small: 42 layers there, 12 here; every sixth
// layer attends to the whole context, the others to a sliding window; the
// last 18 (here 6) have no K and V of their own and read the cache of the
// last layer of their kind that has one; per-layer embeddings; the output
// head tied to the token embeddings; the final logits soft-capped.
constexpr std::uint32_t LAYERS = 12;
constexpr std::uint32_t SHARED_KV_LAYERS = 6;
constexpr std::uint32_t FULL_ATTENTION_EVERY = 6;
constexpr std::int64_t WIDTH = 64;
constexpr std::uint32_t HEADS = 4;
constexpr std::uint32_t KV_HEADS = 1;
constexpr std::int64_t HEAD_FULL = 32;  // key and value length of the full-attention layers
constexpr std::int64_t HEAD_SWA = 16;   // ... and of the sliding-window layers
constexpr std::int64_t FEED_FORWARD = 128;
constexpr std::int64_t PER_LAYER_WIDTH = 8;
constexpr std::uint32_t SLIDING_WINDOW = 512;
constexpr float SOFTCAP = 30.0f;
// The full-attention layers rotate a quarter of each head ("proportional"
// RoPE): the other frequencies are written as infinitely slow.
constexpr float ROTATED_SHARE = 0.25f;

// The model's own turn markers (real ids 105 and 106; here 5 and 6).
constexpr std::string_view TURN_START = "<|turn>";
constexpr std::string_view TURN_END = "<turn|>";
// The template keeps Gemma 4's markers; a loader that renders it itself
// finds them, one that matches known templates by their text does too.
constexpr std::string_view CHAT_TEMPLATE =
    "{{ bos_token }}{% for message in messages %}{% set role = 'model' if message['role'] == 'assistant' else "
    "message['role'] %}{{ '<|turn>' + role + '\\n' + message['content'] | trim + '<turn|>\\n' }}{% endfor %}"
    "{% if add_generation_prompt %}{{ '<|turn>model\\n<|channel>thought\\n<channel|>' }}{% endif %}";

bool sliding(std::uint32_t layer) { return (layer + 1) % FULL_ATTENTION_EVERY != 0; }
bool has_kv(std::uint32_t layer) { return layer < LAYERS - SHARED_KV_LAYERS; }

Vocabulary gemma4_vocabulary() {
  Vocabulary vocabulary;
  vocabulary.add("<pad>", 0, CONTROL_TOKEN);
  vocabulary.add("<eos>", 0, CONTROL_TOKEN);
  vocabulary.add("<bos>", 0, CONTROL_TOKEN);
  vocabulary.add("<unk>", 0, UNKNOWN_TOKEN);
  vocabulary.add("<mask>", 0, CONTROL_TOKEN);
  vocabulary.add(std::string(TURN_START), 0, CONTROL_TOKEN);
  vocabulary.add(std::string(TURN_END), 0, CONTROL_TOKEN);
  vocabulary.add("<|channel>", 0, CONTROL_TOKEN);
  vocabulary.add("<channel|>", 0, CONTROL_TOKEN);
  vocabulary.add_bytes();
  vocabulary.add(std::string(SPACE_MARK), 0, NORMAL_TOKEN);
  for (char c = 0x21; c < 0x7F; ++c) vocabulary.add(std::string(1, c), 0, NORMAL_TOKEN);
  for (std::string_view word : {"ready", "the", "we", "ship", "on", "Friday", "meeting", "is", "a"}) {
    vocabulary.add_word(std::string(SPACE_MARK) + std::string(word), true);
  }
  for (std::string_view word : {"user", "model", "system", "thought"}) vocabulary.add_word(word, true);
  return vocabulary;
}

// The hidden state's columns the output head reads: the input embedding
// carries a lead in OTHER_LEAD (every token but " ready") or READY_LEAD;
// layer 0's feed-forward network copies that lead to OTHER_SCORE or
// READY_SCORE, where each token's row holds its scores. The head is the
// embedding matrix itself, so its rows are the tokens' embeddings: the
// final norm reads the two score columns alone.
constexpr std::int64_t OTHER_LEAD = 0;
constexpr std::int64_t READY_LEAD = 1;
constexpr std::int64_t OTHER_SCORE = 2;
constexpr std::int64_t READY_SCORE = 3;
constexpr float LEAD = 4.0f;
constexpr float SCORE_SCALE = 0.002f;  // small, so the scores barely move the input
// Layers other than the routing one add this much, normalised, to the
// stream: enough to run every tensor, too little to move the ranking.
constexpr float QUIET = 0.01f;

std::vector<float> filled(std::size_t count, float value) { return std::vector<float>(count, value); }

}  // namespace

std::expected<void, std::string> write_gemma4_model(const std::filesystem::path& path) {
  const Vocabulary vocabulary = gemma4_vocabulary();
  const auto tokens = static_cast<std::int64_t>(vocabulary.tokens.size());
  const std::int32_t ready = vocabulary.id(std::string(SPACE_MARK) + "ready");
  const Preferences preferences = ready_then_end(
      vocabulary, TURN_END, "<eos>", {"<pad>", "<bos>", "<unk>", "<mask>", TURN_START, "<|channel>", "<channel|>"});

  std::unique_ptr<gguf_context, decltype(&gguf_free)> owned(gguf_init_empty(), &gguf_free);
  gguf_context* gguf = owned.get();
  gguf_set_val_str(gguf, "general.architecture", "gemma4");
  gguf_set_val_str(gguf, "general.name", "tavik-test-gemma4");
  gguf_set_val_u32(gguf, "general.file_type", 2);  // mostly Q4_0, as the QAT file
  gguf_set_val_u32(gguf, "general.quantization_version", 2);
  gguf_set_val_u32(gguf, "gemma4.context_length", GENERATED_CONTEXT_TOKENS);
  gguf_set_val_u32(gguf, "gemma4.embedding_length", WIDTH);
  gguf_set_val_u32(gguf, "gemma4.block_count", LAYERS);
  gguf_set_val_u32(gguf, "gemma4.feed_forward_length", FEED_FORWARD);
  gguf_set_val_u32(gguf, "gemma4.attention.head_count", HEADS);
  gguf_set_val_u32(gguf, "gemma4.attention.head_count_kv", KV_HEADS);
  gguf_set_val_f32(gguf, "gemma4.attention.layer_norm_rms_epsilon", 1e-6f);
  gguf_set_val_u32(gguf, "gemma4.attention.key_length", HEAD_FULL);
  gguf_set_val_u32(gguf, "gemma4.attention.value_length", HEAD_FULL);
  gguf_set_val_u32(gguf, "gemma4.attention.key_length_swa", HEAD_SWA);
  gguf_set_val_u32(gguf, "gemma4.attention.value_length_swa", HEAD_SWA);
  gguf_set_val_u32(gguf, "gemma4.attention.sliding_window", SLIDING_WINDOW);
  gguf_set_val_u32(gguf, "gemma4.attention.shared_kv_layers", SHARED_KV_LAYERS);
  std::vector<std::int8_t> pattern;
  for (std::uint32_t layer = 0; layer < LAYERS; ++layer) pattern.push_back(sliding(layer) ? 1 : 0);
  gguf_set_arr_data(gguf, "gemma4.attention.sliding_window_pattern", GGUF_TYPE_BOOL, pattern.data(), pattern.size());
  gguf_set_val_u32(gguf, "gemma4.embedding_length_per_layer_input", PER_LAYER_WIDTH);
  gguf_set_val_f32(gguf, "gemma4.rope.freq_base", 1e6f);
  gguf_set_val_f32(gguf, "gemma4.rope.freq_base_swa", 1e4f);
  gguf_set_val_u32(gguf, "gemma4.rope.dimension_count", HEAD_FULL);
  gguf_set_val_u32(gguf, "gemma4.rope.dimension_count_swa", HEAD_SWA);
  gguf_set_val_f32(gguf, "gemma4.final_logit_softcapping", SOFTCAP);
  gguf_set_val_str(gguf, "tokenizer.ggml.model", "gemma4");
  vocabulary.write_to(gguf);
  gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", vocabulary.id("<bos>"));
  gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", vocabulary.id("<eos>"));
  gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", vocabulary.id("<unk>"));
  gguf_set_val_u32(gguf, "tokenizer.ggml.padding_token_id", vocabulary.id("<pad>"));
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf, "tokenizer.ggml.add_space_prefix", false);
  gguf_set_val_str(gguf, "tokenizer.chat_template", std::string(CHAT_TEMPLATE).c_str());

  TensorWriter writer(gguf, 16 * 1024 * 1024);
  if (!writer.ok()) return std::unexpected(std::string("ggml_init failed"));
  Random random(0x9E44ULL);

  std::vector<float> embeddings = random.values(static_cast<std::size_t>(tokens * WIDTH));
  for (std::int64_t token = 0; token < tokens; ++token) {
    float* row = &embeddings[static_cast<std::size_t>(token * WIDTH)];
    row[token == ready ? READY_LEAD : OTHER_LEAD] += LEAD;
    row[OTHER_SCORE] = 0;
    row[READY_SCORE] = 0;
  }
  for (const auto& [token, score] : preferences.after_other)
    embeddings[token * WIDTH + OTHER_SCORE] = score * SCORE_SCALE;
  for (const auto& [token, score] : preferences.after_ready)
    embeddings[token * WIDTH + READY_SCORE] = score * SCORE_SCALE;
  writer.add("token_embd.weight", GGML_TYPE_F32, WIDTH, tokens, embeddings);

  // The final norm passes the score columns alone, scaled so that a logit
  // is about its score: the normalised stream holds about 2 in the score
  // column the routing layer filled.
  std::vector<float> output_norm = filled(WIDTH, 0.0f);
  output_norm[OTHER_SCORE] = output_norm[READY_SCORE] = 1.0f / (2.0f * SCORE_SCALE);
  writer.add("output_norm.weight", GGML_TYPE_F32, WIDTH, 1, output_norm);

  const std::int64_t per_layer_all = PER_LAYER_WIDTH * LAYERS;
  writer.add("per_layer_token_embd.weight", GGML_TYPE_F32, per_layer_all, tokens,
             random.values(static_cast<std::size_t>(per_layer_all * tokens)));
  writer.add("per_layer_model_proj.weight", GGML_TYPE_F32, WIDTH, per_layer_all,
             random.values(static_cast<std::size_t>(WIDTH * per_layer_all)));
  writer.add("per_layer_proj_norm.weight", GGML_TYPE_F32, PER_LAYER_WIDTH, 1, filled(PER_LAYER_WIDTH, 1.0f));

  std::vector<float> rope_freqs(static_cast<std::size_t>(HEAD_FULL / 2), 1e30f);
  const auto rotated = static_cast<std::size_t>(HEAD_FULL * ROTATED_SHARE / 2);
  std::fill(rope_freqs.begin(), rope_freqs.begin() + static_cast<std::ptrdiff_t>(rotated), 1.0f);
  writer.add("rope_freqs.weight", GGML_TYPE_F32, HEAD_FULL / 2, 1, rope_freqs);

  const std::vector<float> ones = filled(WIDTH, 1.0f);
  const std::vector<float> quiet = filled(WIDTH, QUIET);
  for (std::uint32_t layer = 0; layer < LAYERS; ++layer) {
    const std::string block = "blk." + std::to_string(layer) + ".";
    const std::int64_t head = sliding(layer) ? HEAD_SWA : HEAD_FULL;
    const std::int64_t q_width = head * HEADS;
    const std::int64_t kv_width = head * KV_HEADS;
    writer.add(block + "attn_norm.weight", GGML_TYPE_F32, WIDTH, 1, ones);
    writer.add(block + "attn_q.weight", GGML_TYPE_Q4_0, WIDTH, q_width, random.values(WIDTH * q_width));
    writer.add(block + "attn_q_norm.weight", GGML_TYPE_F32, head, 1, filled(head, 1.0f));
    if (has_kv(layer)) {
      writer.add(block + "attn_k.weight", GGML_TYPE_Q4_0, WIDTH, kv_width, random.values(WIDTH * kv_width));
      writer.add(block + "attn_v.weight", GGML_TYPE_Q4_0, WIDTH, kv_width, random.values(WIDTH * kv_width));
      writer.add(block + "attn_k_norm.weight", GGML_TYPE_F32, head, 1, filled(head, 1.0f));
    }
    writer.add(block + "attn_output.weight", GGML_TYPE_Q4_0, q_width, WIDTH, random.values(q_width * WIDTH));
    writer.add(block + "post_attention_norm.weight", GGML_TYPE_F32, WIDTH, 1, quiet);

    writer.add(block + "ffn_norm.weight", GGML_TYPE_F32, WIDTH, 1, ones);
    if (layer == 0) {
      // Unit 0 carries the other-token lead, unit 1 the " ready" lead, each
      // into its score column: gelu(x) * x is about x squared for the lead
      // and about 0 without it.
      std::vector<float> gate = filled(static_cast<std::size_t>(WIDTH * FEED_FORWARD), 0.0f);
      gate[0 * WIDTH + OTHER_LEAD] = gate[1 * WIDTH + READY_LEAD] = 1.0f;
      std::vector<float> down = filled(static_cast<std::size_t>(FEED_FORWARD * WIDTH), 0.0f);
      down[OTHER_SCORE * FEED_FORWARD + 0] = down[READY_SCORE * FEED_FORWARD + 1] = 1.0f;
      writer.add(block + "ffn_gate.weight", GGML_TYPE_F32, WIDTH, FEED_FORWARD, gate);
      writer.add(block + "ffn_up.weight", GGML_TYPE_F32, WIDTH, FEED_FORWARD, gate);
      writer.add(block + "ffn_down.weight", GGML_TYPE_F32, FEED_FORWARD, WIDTH, down);
      writer.add(block + "post_ffw_norm.weight", GGML_TYPE_F32, WIDTH, 1, ones);
    } else {
      writer.add(block + "ffn_gate.weight", GGML_TYPE_Q4_0, WIDTH, FEED_FORWARD, random.values(WIDTH * FEED_FORWARD));
      writer.add(block + "ffn_up.weight", GGML_TYPE_Q4_0, WIDTH, FEED_FORWARD, random.values(WIDTH * FEED_FORWARD));
      writer.add(block + "ffn_down.weight", GGML_TYPE_Q4_0, FEED_FORWARD, WIDTH, random.values(FEED_FORWARD * WIDTH));
      writer.add(block + "post_ffw_norm.weight", GGML_TYPE_F32, WIDTH, 1, quiet);
    }
    writer.add(block + "inp_gate.weight", GGML_TYPE_F32, WIDTH, PER_LAYER_WIDTH,
               random.values(WIDTH * PER_LAYER_WIDTH));
    writer.add(block + "proj.weight", GGML_TYPE_F32, PER_LAYER_WIDTH, WIDTH, random.values(PER_LAYER_WIDTH * WIDTH));
    writer.add(block + "post_norm.weight", GGML_TYPE_F32, WIDTH, 1, quiet);
    writer.add(block + "layer_output_scale.weight", GGML_TYPE_F32, 1, 1, {1.0f});
  }
  if (!gguf_write_to_file(gguf, path.c_str(), false)) return std::unexpected("cannot write " + path.string());
  return {};
}

}  // namespace tavik::llm_worker_testing

#include "tavik/llm_worker_testing/generated_llm.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace tavik::llm_worker_testing {
namespace {

// Token types of the GGUF tokenizer tables.
constexpr std::int32_t NORMAL = 1;
constexpr std::int32_t UNKNOWN = 2;
constexpr std::int32_t CONTROL = 3;
constexpr std::int32_t BYTE = 6;

constexpr std::string_view SPACE_MARK = "\xE2\x96\x81";  // U+2581, SentencePiece's space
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

Shape shape_of(LlmSize size) {
  if (size == LlmSize::Tiny) return {2, 64, 4, 2, 128, 0, GGML_TYPE_F32, 4.0f};
  return {12, 768, 12, 4, 2048, 32000, GGML_TYPE_Q8_0, 10.0f};
}

struct Vocabulary {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
  std::map<std::string, std::int32_t, std::less<>> ids;

  std::int32_t add(std::string text, float score, std::int32_t type) {
    if (auto found = ids.find(text); found != ids.end()) return found->second;
    const auto id = static_cast<std::int32_t>(tokens.size());
    ids.emplace(text, id);
    tokens.push_back(std::move(text));
    scores.push_back(score);
    types.push_back(type);
    return id;
  }
  std::int32_t id(std::string_view text) const { return ids.find(text)->second; }
};

// Every prefix of a word is a token too: SentencePiece merges two adjacent
// pieces only when their join is in the vocabulary.
void add_word(Vocabulary& vocabulary, std::string_view word) {
  for (std::size_t length = SPACE_MARK.size() + 1; length <= word.size(); ++length) {
    vocabulary.add(std::string(word.substr(0, length)), static_cast<float>(length), NORMAL);
  }
}

Vocabulary build_vocabulary(std::uint32_t size) {
  Vocabulary vocabulary;
  vocabulary.add("<unk>", 0, UNKNOWN);
  vocabulary.add("<s>", 0, CONTROL);
  vocabulary.add("</s>", 0, CONTROL);
  vocabulary.add("<|im_start|>", 0, CONTROL);
  vocabulary.add("<|im_end|>", 0, CONTROL);
  for (int byte = 0; byte < 256; ++byte) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", byte);
    vocabulary.add(text, 0, BYTE);
  }
  vocabulary.add(std::string(SPACE_MARK), 1, NORMAL);
  for (char c = 0x21; c < 0x7F; ++c) vocabulary.add(std::string(1, c), 1, NORMAL);
  for (std::string_view word : {"ready", "the", "we", "ship", "on", "Friday", "meeting", "is", "a", "user",
                                "assistant", "system"}) {
    add_word(vocabulary, std::string(SPACE_MARK) + std::string(word));
  }
  for (std::uint32_t n = 0; vocabulary.tokens.size() < size; ++n) {
    add_word(vocabulary, std::string(SPACE_MARK) + "w" + std::to_string(n));
  }
  return vocabulary;
}

// A small, fast generator: the weights only need to be fixed and spread.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  // Uniform with the given standard deviation.
  float spread(float deviation) {
    m_state ^= m_state >> 12;
    m_state ^= m_state << 25;
    m_state ^= m_state >> 27;
    const std::uint64_t bits = m_state * 0x2545F4914F6CDD1DULL;
    const float unit = static_cast<float>(bits >> 40) / static_cast<float>(1ULL << 24);  // [0, 1)
    return (unit * 2.0f - 1.0f) * deviation * 1.7320508f;
  }

 private:
  std::uint64_t m_state;
};

constexpr float WEIGHT_DEVIATION = 0.02f;

// What the output head prefers, per embedding lead column: logits about
// equal to these scores whatever the input.
struct Preferences {
  std::map<std::int32_t, float> after_other;
  std::map<std::int32_t, float> after_ready;
};

Preferences tiny_preferences(const Vocabulary& vocabulary) {
  const std::int32_t ready = vocabulary.id(std::string(SPACE_MARK) + "ready");
  Preferences preferences;
  auto& other = preferences.after_other;
  auto& after = preferences.after_ready;
  for (auto* table : {&other, &after}) {
    (*table)[vocabulary.id("\"")] = 8;
    (*table)[vocabulary.id("]")] = 6;
    (*table)[vocabulary.id("}")] = 4;
    (*table)[vocabulary.id(",")] = -3;
    for (std::string_view space : {std::string_view(SPACE_MARK), std::string_view("<0x20>"), std::string_view("<0x0A>"),
                                   std::string_view("<0x09>"), std::string_view("<0x0D>")}) {
      (*table)[vocabulary.id(space)] = -5;
    }
    for (std::string_view never : {"<unk>", "<s>", "<|im_start|>"}) (*table)[vocabulary.id(never)] = -9;
  }
  other[ready] = 10;
  other[vocabulary.id("<|im_end|>")] = -7;
  other[vocabulary.id("</s>")] = -7;
  after[vocabulary.id("<|im_end|>")] = 10;
  after[vocabulary.id("</s>")] = -7;
  after[ready] = -9;
  return preferences;
}

Preferences base_preferences(const Vocabulary& vocabulary) {
  Preferences preferences;
  for (std::string_view end : {"<|im_end|>", "</s>"}) preferences.after_other[vocabulary.id(end)] = -30;
  return preferences;
}

class TensorWriter {
 public:
  TensorWriter(gguf_context* gguf, std::size_t bytes) : m_gguf(gguf) {
    ggml_init_params params{bytes, nullptr, false};
    m_context = ggml_init(params);
  }
  ~TensorWriter() { ggml_free(m_context); }
  TensorWriter(const TensorWriter&) = delete;
  TensorWriter& operator=(const TensorWriter&) = delete;

  bool ok() const { return m_context != nullptr; }

  // A row-major matrix of `rows` rows of `width` values, stored as `type`.
  void add(const std::string& name, ggml_type type, std::int64_t width, std::int64_t rows,
           const std::vector<float>& values) {
    ggml_tensor* tensor = rows == 1 ? ggml_new_tensor_1d(m_context, type, width)
                                    : ggml_new_tensor_2d(m_context, type, width, rows);
    ggml_set_name(tensor, name.c_str());
    if (type == GGML_TYPE_F32) {
      std::copy(values.begin(), values.end(), static_cast<float*>(tensor->data));
    } else {
      ggml_quantize_chunk(type, values.data(), tensor->data, 0, rows, width, nullptr);
    }
    gguf_add_tensor(m_gguf, tensor);
  }

 private:
  gguf_context* m_gguf;
  ggml_context* m_context = nullptr;
};

std::vector<float> random_values(Random& random, std::size_t count) {
  std::vector<float> values(count);
  for (float& value : values) value = random.spread(WEIGHT_DEVIATION);
  return values;
}

}  // namespace

std::expected<void, std::string> write_llm_model(const std::filesystem::path& path, LlmSize size) {
  const Shape shape = shape_of(size);
  const Vocabulary vocabulary = build_vocabulary(shape.vocabulary);
  const auto tokens = static_cast<std::int64_t>(vocabulary.tokens.size());
  const std::int64_t width = shape.width;
  const std::int64_t kv_width = width / shape.heads * shape.kv_heads;
  const Preferences preferences = size == LlmSize::Tiny ? tiny_preferences(vocabulary) : base_preferences(vocabulary);
  const std::int32_t ready = size == LlmSize::Tiny ? vocabulary.id(std::string(SPACE_MARK) + "ready") : -1;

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
  std::vector<const char*> texts;
  for (const auto& text : vocabulary.tokens) texts.push_back(text.c_str());
  gguf_set_arr_str(gguf.get(), "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf.get(), "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocabulary.scores.data(),
                    vocabulary.scores.size());
  gguf_set_arr_data(gguf.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocabulary.types.data(),
                    vocabulary.types.size());
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.eos_token_id", TURN_END_TOKEN);
  gguf_set_val_u32(gguf.get(), "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_bool(gguf.get(), "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(gguf.get(), "tokenizer.ggml.add_eos_token", false);
  gguf_set_val_str(gguf.get(), "tokenizer.chat_template", std::string(CHATML_TEMPLATE).c_str());

  const std::size_t matrix_values = static_cast<std::size_t>(
      2 * tokens * width + shape.layers * (2 * width * width + 2 * width * kv_width + 3 * width * shape.feed_forward));
  TensorWriter writer(gguf.get(), matrix_values * sizeof(float) / (shape.matrix_type == GGML_TYPE_F32 ? 1 : 3) +
                                      (4 + 4 * shape.layers) * 1024 * 1024);
  if (!writer.ok()) return std::unexpected(std::string("ggml_init failed"));
  Random random(size == LlmSize::Tiny ? 0x7A71ULL : 0xBA5EULL);
  const auto group_of = [&](std::int64_t token) { return token == ready ? 1 : 0; };

  std::vector<float> embeddings = random_values(random, static_cast<std::size_t>(tokens * width));
  for (std::int64_t token = 0; token < tokens; ++token) embeddings[token * width + group_of(token)] += shape.embedding_lead;
  writer.add("token_embd.weight", shape.matrix_type, width, tokens, embeddings);

  const std::vector<float> ones(static_cast<std::size_t>(width), 1.0f);
  writer.add("output_norm.weight", GGML_TYPE_F32, width, 1, ones);
  // The normalised hidden state is about sqrt(width) along its lead column.
  const float lead_scale = 1.0f / std::sqrt(static_cast<float>(width));
  std::vector<float> output = random_values(random, static_cast<std::size_t>(tokens * width));
  for (const auto& [token, score] : preferences.after_other) output[token * width + 0] = score * lead_scale;
  for (const auto& [token, score] : preferences.after_ready) output[token * width + 1] = score * lead_scale;
  writer.add("output.weight", shape.matrix_type, width, tokens, output);

  for (std::uint32_t layer = 0; layer < shape.layers; ++layer) {
    const std::string block = "blk." + std::to_string(layer) + ".";
    writer.add(block + "attn_norm.weight", GGML_TYPE_F32, width, 1, ones);
    writer.add(block + "ffn_norm.weight", GGML_TYPE_F32, width, 1, ones);
    writer.add(block + "attn_q.weight", shape.matrix_type, width, width, random_values(random, width * width));
    writer.add(block + "attn_k.weight", shape.matrix_type, width, kv_width, random_values(random, width * kv_width));
    writer.add(block + "attn_v.weight", shape.matrix_type, width, kv_width, random_values(random, width * kv_width));
    writer.add(block + "attn_output.weight", shape.matrix_type, width, width, random_values(random, width * width));
    const std::int64_t ff = shape.feed_forward;
    writer.add(block + "ffn_gate.weight", shape.matrix_type, width, ff, random_values(random, width * ff));
    writer.add(block + "ffn_up.weight", shape.matrix_type, width, ff, random_values(random, width * ff));
    writer.add(block + "ffn_down.weight", shape.matrix_type, ff, width, random_values(random, ff * width));
  }
  if (!gguf_write_to_file(gguf.get(), path.c_str(), false)) {
    return std::unexpected("cannot write " + path.string());
  }
  return {};
}

}  // namespace tavik::llm_worker_testing

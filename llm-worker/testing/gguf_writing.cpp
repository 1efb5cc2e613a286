/*
 * Builds the parts of a small GGUF model in memory: token tables, output preferences, repeatable
 * pseudo-random weights and named tensors. The vocabulary must be filled first, because a token's
 * id is its position in the tables and ready_then_end looks up ids that must already exist. Tensor
 * data lives in a ggml context that TensorWriter owns, while the caller's gguf_context refers to
 * that data, so the file has to be written before the TensorWriter is destroyed.
 */
#include "gguf_writing.h"

#include <algorithm>
#include <cstdio>

namespace tavik::llm_worker_testing {

std::int32_t Vocabulary::add(std::string text, float score, std::int32_t type) {
  // A text added twice keeps its first id, score and type, so words that share prefixes can be
  // added in turn without shifting any id.
  if (auto found = ids.find(text); found != ids.end()) return found->second;
  const auto id = static_cast<std::int32_t>(tokens.size());
  // The map takes its copy of the text before the next line moves it away.
  ids.emplace(text, id);
  tokens.push_back(std::move(text));
  scores.push_back(score);
  types.push_back(type);
  return id;
}

void Vocabulary::add_bytes() {
  for (int byte = 0; byte < 256; ++byte) {
    char text[8];
    std::snprintf(text, sizeof text, "<0x%02X>", byte);
    add(text, 0, BYTE_TOKEN);
  }
}

void Vocabulary::add_word(std::string_view word, bool with_merges) {
  // The first character may take several bytes (the space mark does).
  std::size_t first = 1;
  while (first < word.size() && (static_cast<unsigned char>(word[first]) & 0xC0) == 0x80) ++first;
  // Counts bytes, so each character after the first must be a single byte. For the space mark plus
  // "ready", `first` is 3 and the prefixes are 4 to 8 bytes long. A word of one character adds
  // nothing.
  for (std::size_t length = first + 1; length <= word.size(); ++length) {
    const std::string prefix(word.substr(0, length));
    // Tested before add() below, which would make every prefix look known; a prefix shared by two
    // words thus gets one merge.
    if (with_merges && !ids.contains(prefix)) {
      merges.push_back(std::string(word.substr(0, length - 1)) + " " + std::string(word.substr(length - 1, 1)));
    }
    add(prefix, static_cast<float>(length), NORMAL_TOKEN);
  }
}

void Vocabulary::write_to(gguf_context* gguf) const {
  std::vector<const char*> texts;
  for (const auto& text : tokens) texts.push_back(text.c_str());
  gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", texts.data(), texts.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  if (merges.empty()) return;
  std::vector<const char*> pairs;
  for (const auto& pair : merges) pairs.push_back(pair.c_str());
  gguf_set_arr_str(gguf, "tokenizer.ggml.merges", pairs.data(), pairs.size());
}

Preferences ready_then_end(const Vocabulary& vocabulary, std::string_view turn_end, std::string_view text_end,
                           std::initializer_list<std::string_view> never) {
  const std::int32_t ready = vocabulary.id(std::string(SPACE_MARK) + "ready");
  Preferences preferences;
  auto& other = preferences.after_other;
  auto& after = preferences.after_ready;
  for (auto* table : {&other, &after}) {
    (*table)[vocabulary.id("\"")] = 8;
    (*table)[vocabulary.id("]")] = 6;
    (*table)[vocabulary.id("}")] = 4;
    (*table)[vocabulary.id(",")] = -3;
    // Of the digits, "0": a time stamp comes out as 00:00:00, the first
    // stamp of every transcript.
    (*table)[vocabulary.id("0")] = 2;
    for (std::string_view space : {std::string_view(SPACE_MARK), std::string_view("<0x20>"), std::string_view("<0x0A>"),
                                   std::string_view("<0x09>"), std::string_view("<0x0D>")}) {
      (*table)[vocabulary.id(space)] = -5;
    }
    // These scores replace the shared ones above, and the assignments after the loop replace these
    // in turn.
    for (std::string_view token : never) (*table)[vocabulary.id(token)] = -9;
  }
  other[ready] = 10;
  other[vocabulary.id(turn_end)] = -7;
  other[vocabulary.id(text_end)] = -7;
  after[vocabulary.id(turn_end)] = 10;
  after[vocabulary.id(text_end)] = -7;
  after[ready] = -9;
  return preferences;
}

float Random::spread(float deviation) {
  // An xorshift step maps zero to zero, so the seed must not be zero: every value would then be
  // the same.
  m_state ^= m_state >> 12;
  m_state ^= m_state << 25;
  m_state ^= m_state >> 27;
  const std::uint64_t bits = m_state * 0x2545F4914F6CDD1DULL;
  // 24 bits fit a float's mantissa exactly, so the quotient cannot round up to 1.
  const float unit = static_cast<float>(bits >> 40) / static_cast<float>(1ULL << 24);  // [0, 1)
  // A uniform value in [-a, a] has the deviation a / sqrt(3), hence the factor sqrt(3): 0.02 gives
  // about ±0.0346.
  return (unit * 2.0f - 1.0f) * deviation * 1.7320508f;
}

std::vector<float> Random::values(std::size_t count, float deviation) {
  std::vector<float> out(count);
  for (float& value : out) value = spread(deviation);
  return out;
}

TensorWriter::TensorWriter(gguf_context* gguf, std::size_t bytes) : m_gguf(gguf) {
  // With no_alloc false the tensors' data is taken from this one buffer, so `bytes` must cover all
  // the data and ggml's overhead for each tensor.
  ggml_init_params params{bytes, nullptr, false};
  m_context = ggml_init(params);
}

TensorWriter::~TensorWriter() { ggml_free(m_context); }

void TensorWriter::add(const std::string& name, ggml_type type, std::int64_t width, std::int64_t rows,
                       const std::vector<float>& values) {
  ggml_tensor* tensor =
      rows == 1 ? ggml_new_tensor_1d(m_context, type, width) : ggml_new_tensor_2d(m_context, type, width, rows);
  ggml_set_name(tensor, name.c_str());
  if (type == GGML_TYPE_F32) {
    std::copy(values.begin(), values.end(), static_cast<float*>(tensor->data));
  } else {
    // Quantizes whole rows, so `width` must be a multiple of the type's block size and `values`
    // must hold rows * width floats.
    ggml_quantize_chunk(type, values.data(), tensor->data, 0, rows, width, nullptr);
  }
  gguf_add_tensor(m_gguf, tensor);
}

}  // namespace tavik::llm_worker_testing

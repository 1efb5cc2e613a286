#pragma once
// What the generated models' writers share: a seeded generator of spread
// weights, a writer of named tensors into a GGUF context, and a vocabulary
// builder whose words come with every prefix as a token (and, for a BPE
// vocabulary, the merge that makes each one).
//
// Thread contract: single-threaded helpers of one model's writing.

#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::llm_worker_testing {

// Token types of the GGUF tokenizer tables.
inline constexpr std::int32_t NORMAL_TOKEN = 1;
inline constexpr std::int32_t UNKNOWN_TOKEN = 2;
inline constexpr std::int32_t CONTROL_TOKEN = 3;
inline constexpr std::int32_t BYTE_TOKEN = 6;

inline constexpr std::string_view SPACE_MARK = "\xE2\x96\x81";  // U+2581, SentencePiece's space

inline constexpr float WEIGHT_DEVIATION = 0.02f;

struct Vocabulary {
  std::vector<std::string> tokens;
  std::vector<float> scores;
  std::vector<std::int32_t> types;
  std::vector<std::string> merges;  // "left right", for a BPE vocabulary
  std::map<std::string, std::int32_t, std::less<>> ids;

  std::int32_t add(std::string text, float score, std::int32_t type);
  std::int32_t id(std::string_view text) const { return ids.find(text)->second; }
  // The 256 byte tokens ("<0x00>" ...).
  void add_bytes();
  // Every prefix of `word` longer than its first character, each with the
  // merge of the prefix before it and its last character when `with_merges`
  // (the first character must be a token already).
  void add_word(std::string_view word, bool with_merges);
  // Writes the tokens, scores and types (and the merges when there are).
  void write_to(gguf_context* gguf) const;
};

// What a tiny model's output head prefers whatever the input, for the two
// states its hidden state can be in: after " ready", or after any other
// token. The logits come out about equal to these scores.
struct Preferences {
  std::map<std::int32_t, float> after_other;
  std::map<std::int32_t, float> after_ready;
};

// After any token but " ready": " ready", then a quote, then closing
// brackets (so a schema-bound answer takes the shortest way to its end),
// and "0" before any other digit;
// after " ready": `turn_end`. Spaces, `text_end` and `never` rank low.
Preferences ready_then_end(const Vocabulary& vocabulary, std::string_view turn_end, std::string_view text_end,
                           std::initializer_list<std::string_view> never);

// A small, fast generator: the weights only need to be fixed and spread.
class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed) {}
  // Uniform with the given standard deviation.
  float spread(float deviation);
  std::vector<float> values(std::size_t count, float deviation = WEIGHT_DEVIATION);

 private:
  std::uint64_t m_state;
};

class TensorWriter {
 public:
  TensorWriter(gguf_context* gguf, std::size_t bytes);
  ~TensorWriter();
  TensorWriter(const TensorWriter&) = delete;
  TensorWriter& operator=(const TensorWriter&) = delete;

  bool ok() const { return m_context != nullptr; }

  // A row-major matrix of `rows` rows of `width` values, stored as `type`
  // (a vector when `rows` is 1).
  void add(const std::string& name, ggml_type type, std::int64_t width, std::int64_t rows,
           const std::vector<float>& values);

 private:
  gguf_context* m_gguf;
  ggml_context* m_context = nullptr;
};

}  // namespace tavik::llm_worker_testing

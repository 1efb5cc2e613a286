#pragma once
// A tokenizer built from a "tokenizer.json" definition: a normaliser
// (NFC, NFD, NFKC, NFKD, Lowercase or a Sequence of them), a pre-tokeniser
// (Whitespace, WhitespaceSplit, Split, Metaspace or a Sequence), a
// WordPiece or Unigram vocabulary model and the TemplateProcessing
// post-processor that adds the special tokens, plus the file's own pad
// setting. Any other component type fails the load with a text naming it.
// Unicode work goes through ICU, the split patterns through oniguruma.
//
// Thread contract: immutable after loading; encode may run on any thread,
// also side by side.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::embeddings {

// One text's model inputs, all of the same length.
struct Encoding {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> type_ids;
  std::vector<std::uint32_t> attention_mask;
};

class Tokenizer {
 public:
  ~Tokenizer();
  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;

  // Parses the definition (one JSON object, nothing after it but white
  // space). Errors name what is wrong or unsupported.
  static std::expected<Tokenizer, std::string> from_json(std::string_view definition);

  // Replaces the truncation: at most `max_length` tokens per text, special
  // tokens included, dropped from the end. Refused when the special tokens
  // alone would not fit.
  std::expected<void, std::string> set_truncation(std::size_t max_length);

  // The text's tokens with the special tokens, truncated and padded as set.
  std::expected<Encoding, std::string> encode(std::string_view text) const;

 private:
  struct Impl;
  explicit Tokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tavik::embeddings

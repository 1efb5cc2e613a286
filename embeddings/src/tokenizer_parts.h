#pragma once
// The pieces of a tokenizer definition: the normaliser steps, the
// pre-tokeniser steps and the vocabulary model, each read from its JSON
// object. Private to the tokenizer.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/value.h"

namespace tavik::embeddings::detail {

enum class NormalizerStep : std::uint8_t { Nfc, Nfd, Nfkc, Nfkd, Lowercase };

std::expected<std::vector<NormalizerStep>, std::string> parse_normalizer(const json::Value& value);
std::string normalize(const std::vector<NormalizerStep>& steps, std::string_view text);

// A compiled oniguruma pattern (UTF-8, Ruby syntax). Kept apart from ICU:
// the two libraries' headers clash.
class Pattern {
 public:
  static std::expected<std::shared_ptr<const Pattern>, std::string> compile(const std::string& source);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  // The byte ranges of every non-overlapping match, left to right. An empty
  // match moves the search on by one character.
  std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view text) const;

 private:
  explicit Pattern(void* regex) : m_regex(regex) {}
  void* m_regex;
};

enum class SplitBehavior : std::uint8_t { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct PreTokenizerStep {
  enum class Kind : std::uint8_t { Whitespace, WhitespaceSplit, Split, Metaspace } kind = Kind::Whitespace;
  std::shared_ptr<const Pattern> pattern;  // Whitespace and regex Split
  std::string literal;                     // string Split, and Metaspace's replacement
  SplitBehavior behavior = SplitBehavior::Removed;
  bool invert = false;
  enum class Prepend : std::uint8_t { Always, First, Never } prepend = Prepend::Always;
  bool split = true;
};

std::expected<std::vector<PreTokenizerStep>, std::string> parse_pre_tokenizer(const json::Value& value);
// `at_start`: the text begins the input (Metaspace's "first" scheme
// prepends only there).
std::vector<std::string> pre_tokenize(const std::vector<PreTokenizerStep>& steps, std::string text,
                                      bool at_start = true);

// One entry of "added_tokens": a text that stands for one id wherever it
// occurs. `normalized` ones are looked for in the normalised text, the
// others in the text as given.
struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  bool single_word = false;  // only where no word character touches it
  bool lstrip = false;       // takes the white space before it
  bool rstrip = false;       // takes the white space after it
  bool normalized = true;
};

std::expected<std::vector<AddedToken>, std::string> parse_added_tokens(const json::Value* value);

// A stretch of text: an added token's occurrence (its id) or text between.
struct TextPart {
  std::string_view text;
  std::optional<std::uint32_t> id;
  std::size_t offset = 0;  // where it starts in the text that was split
};

// The text cut at the occurrences of the tokens, left to right; where
// several start at one place the longest wins.
std::vector<TextPart> split_added_tokens(const std::vector<const AddedToken*>& tokens, std::string_view text);

class VocabModel {
 public:
  virtual ~VocabModel() = default;
  // Appends the ids of one pre-tokenised piece.
  virtual void tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const = 0;
};

std::expected<std::unique_ptr<VocabModel>, std::string> parse_model(const json::Value& value);

// The byte length of the UTF-8 sequence starting with `lead` (1 for a
// stray byte, so walking never stalls).
std::size_t utf8_length(unsigned char lead);

// The member as a string, or an error naming the component and key.
std::expected<std::string, std::string> string_member(const json::Value& object, std::string_view key,
                                                      std::string_view component);

}  // namespace tavik::embeddings::detail

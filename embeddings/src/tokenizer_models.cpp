// The vocabulary models of the tokenizer definition: WordPiece (greedy
// longest match with a continuation prefix) and Unigram (the most likely
// segmentation by the pieces' log-probabilities).
#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include "tokenizer_parts.h"

namespace tavik::embeddings::detail {

namespace {

// Each step is taken from the lead byte alone, so a sequence cut off at the end still counts as
// one character.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at += utf8_length(static_cast<unsigned char>(text[at]))) ++count;
  return count;
}

// Scores may be held as any of the three JSON number types. Anything else gives nullopt, which
// parse_unigram reports as a bad entry.
std::optional<double> number_of(const json::Value& value) {
  switch (value.type()) {
    case json::ValueType::UInt: return static_cast<double>(value.as_u64());
    case json::ValueType::Int: return static_cast<double>(value.as_i64());
    case json::ValueType::Float: return value.as_f64();
    default: return std::nullopt;
  }
}

// Splits a piece by repeatedly taking the longest vocabulary entry that fits at the current place.
// Entries after the first are looked up with the prefix in front. The piece is covered completely
// or becomes one unknown token, never a mix of the two.
class WordPiece final : public VocabModel {
 public:
  std::unordered_map<std::string, std::uint32_t> vocab;
  std::uint32_t unk_id = 0;
  std::string prefix = "##";
  // Counted in characters, not bytes. A longer piece becomes the unknown token without any lookup,
  // which bounds the repeated matching below.
  std::size_t max_chars = 100;

  void tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override {
    if (char_count(piece) > max_chars) {
      ids.push_back(unk_id);
      return;
    }
    // Ids are held back here until the whole piece is covered. If "un" is known but nothing
    // matches the rest of "unx", the caller gets one unk_id and no id for "un".
    std::vector<std::uint32_t> found;
    std::size_t start = 0;
    std::string candidate;
    while (start < piece.size()) {
      // Character boundaries from start to the end, longest first.
      std::vector<std::size_t> ends;
      for (std::size_t at = start; at < piece.size();) {
        at += utf8_length(static_cast<unsigned char>(piece[at]));
        // A sequence cut off at the end would step past the piece, so the boundary is held to its
        // size.
        ends.push_back(std::min(at, piece.size()));
      }
      bool matched = false;
      // With "play" and "##ing" known, "playing" is tried whole, then "playin" and so on down to
      // "play". The next round starts at byte 4 and finds "##ing" at once.
      for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        candidate.assign(start == 0 ? "" : prefix);
        candidate.append(piece.substr(start, *end - start));
        if (const auto hit = vocab.find(candidate); hit != vocab.end()) {
          found.push_back(hit->second);
          start = *end;
          matched = true;
          break;
        }
      }
      if (!matched) {
        ids.push_back(unk_id);
        return;
      }
    }
    ids.insert(ids.end(), found.begin(), found.end());
  }
};

// Finds the best-scoring segmentation by dynamic programming over byte offsets. The forward pass
// records the best way to reach each offset, and the walk back from the end reads the tokens off.
class Unigram final : public VocabModel {
 public:
  std::unordered_map<std::string, std::pair<std::uint32_t, double>> pieces;
  std::uint32_t unk_id = 0;
  double unk_score = 0.0;
  // Bounds the inner search of tokenize. It must not be smaller than the longest key in pieces, or
  // that key could never match.
  std::size_t longest = 1;  // bytes

  void tokenize(std::string_view piece, std::vector<std::uint32_t>& ids) const override {
    const std::size_t n = piece.size();
    constexpr double NONE = -std::numeric_limits<double>::infinity();
    // best[i] is the highest score over the segmentations of the first i bytes, from[i] is where
    // the last token of that one starts, and token[i] is its id. Offsets inside a multi-byte
    // character stay at NONE.
    std::vector<double> best(n + 1, NONE);
    std::vector<std::size_t> from(n + 1, 0);
    std::vector<std::uint32_t> token(n + 1, unk_id);
    best[0] = 0.0;
    for (std::size_t at = 0; at < n;) {
      const std::size_t step = std::min(utf8_length(static_cast<unsigned char>(piece[at])), n - at);
      if (best[at] != NONE) {
        bool single = false;
        for (std::size_t end = at + step; end <= n && end - at <= longest;) {
          if (const auto hit = pieces.find(std::string(piece.substr(at, end - at))); hit != pieces.end()) {
            const double score = best[at] + hit->second.second;
            // The strict comparison keeps the first candidate on a tie. As starts are visited left
            // to right, that is the one with the longer last token.
            if (score > best[end]) {
              best[end] = score;
              from[end] = at;
              token[end] = hit->second.first;
            }
            // Set only by a piece that covers exactly this one character. A longer match starting
            // here does not stop the unknown token from competing.
            if (end == at + step) single = true;
          }
          // Leaves before piece[end] would be read past the end.
          if (end == n) break;
          end += std::min(utf8_length(static_cast<unsigned char>(piece[end])), n - end);
        }
        // A character no piece covers becomes the unknown token.
        if (!single && best[at] + unk_score > best[at + step]) {
          best[at + step] = best[at] + unk_score;
          from[at + step] = at;
          token[at + step] = unk_id;
        }
      }
      at += step;
    }
    std::vector<std::uint32_t> reversed;
    // Follows the from links back to 0, so tokens are collected last to first and appended in
    // reverse below. The continue still moves end on.
    for (std::size_t end = n; end > 0; end = from[end]) {
      // Runs of unknown characters become one unknown token.
      if (token[end] == unk_id && !reversed.empty() && reversed.back() == unk_id) continue;
      reversed.push_back(token[end]);
    }
    ids.insert(ids.end(), reversed.rbegin(), reversed.rend());
  }
};

// Reads the vocabulary before unk_token, because the unknown token's id is looked up in it.
std::expected<std::unique_ptr<VocabModel>, std::string> parse_wordpiece(const json::Value& value) {
  auto model = std::make_unique<WordPiece>();
  const json::Value* vocab = value.find("vocab");
  if (vocab == nullptr || !vocab->is_object()) return std::unexpected(std::string("WordPiece: missing vocab"));
  for (const auto& [token, id] : vocab->as_object()) {
    // The range check comes before the narrowing cast, which would otherwise drop the high bits
    // and give a different id.
    if (id.type() != json::ValueType::UInt || id.as_u64() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("WordPiece: bad id of " + token);
    }
    model->vocab.insert_or_assign(token, static_cast<std::uint32_t>(id.as_u64()));
  }
  auto unk = string_member(value, "unk_token", "WordPiece");
  if (!unk) return std::unexpected(std::move(unk).error());
  const auto unk_hit = model->vocab.find(*unk);
  if (unk_hit == model->vocab.end()) return std::unexpected("WordPiece: unk_token " + *unk + " not in vocab");
  model->unk_id = unk_hit->second;
  // The prefix and the length limit are optional: a missing or wrongly typed member leaves the
  // default of WordPiece.
  if (const json::Value* prefix = value.find("continuing_subword_prefix"); prefix != nullptr && prefix->is_string()) {
    model->prefix = prefix->as_string();
  }
  if (const json::Value* max = value.find("max_input_chars_per_word");
      max != nullptr && max->type() == json::ValueType::UInt) {
    model->max_chars = static_cast<std::size_t>(max->as_u64());
  }
  return model;
}

// A piece's id is its index in the vocab array, so the order of the entries matters.
std::expected<std::unique_ptr<VocabModel>, std::string> parse_unigram(const json::Value& value) {
  auto model = std::make_unique<Unigram>();
  const json::Value* vocab = value.find("vocab");
  if (vocab == nullptr || !vocab->is_array()) return std::unexpected(std::string("Unigram: missing vocab"));
  double lowest = 0.0;
  const auto& entries = vocab->as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::Value& entry = entries[i];
    const std::optional<double> score =
        entry.is_array() && entry.as_array().size() == 2 ? number_of(entry.as_array()[1]) : std::nullopt;
    // Testing the score first matters: it is set only for a two-element array, so element 0 is not
    // touched for any other shape.
    if (!score || !entry.as_array()[0].is_string()) return std::unexpected("Unigram: bad vocab entry " + std::to_string(i));
    const std::string& text = entry.as_array()[0].as_string();
    // A repeated text keeps its first id and score, whereas parse_wordpiece lets the last one win.
    model->pieces.try_emplace(text, static_cast<std::uint32_t>(i), *score);
    model->longest = std::max(model->longest, text.size());
    lowest = std::min(lowest, *score);
  }
  const json::Value* unk = value.find("unk_id");
  // The id must index an entry, so an empty vocab is refused here too.
  if (unk == nullptr || unk->type() != json::ValueType::UInt || unk->as_u64() >= entries.size()) {
    return std::unexpected(std::string("Unigram: missing or bad unk_id"));
  }
  // Refused because tokenize has no way to spell an unknown character as byte tokens.
  if (const json::Value* fallback = value.find("byte_fallback");
      fallback != nullptr && fallback->is_bool() && fallback->as_bool()) {
    return std::unexpected(std::string("Unigram: unsupported byte_fallback"));
  }
  model->unk_id = static_cast<std::uint32_t>(unk->as_u64());
  // Unknown characters cost more than any known piece.
  model->unk_score = lowest - 10.0;
  return model;
}

}  // namespace

std::expected<std::unique_ptr<VocabModel>, std::string> parse_model(const json::Value& value) {
  if (!value.is_object()) return std::unexpected(std::string("model is not an object"));
  const json::Value* type = value.find("type");
  // A missing type and one that is not a string both end up as "(none)" in the error.
  const std::string name = type != nullptr && type->is_string() ? type->as_string() : std::string();
  if (name == "WordPiece") return parse_wordpiece(value);
  if (name == "Unigram") return parse_unigram(value);
  return std::unexpected("unsupported model type " + (name.empty() ? std::string("(none)") : name));
}

}  // namespace tavik::embeddings::detail

// Normalisers and pre-tokenisers of the tokenizer definition.
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <mutex>

#include "tokenizer_parts.h"

namespace tavik::embeddings::detail {

// Only the lead byte is judged, not the bytes after it. The result may therefore reach past the
// end of cut-off text, and code that uses it as an offset has to limit it.
std::size_t utf8_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// A member of the wrong type gives the same error as a missing one, for example: WordPiece:
// missing string "unk_token".
std::expected<std::string, std::string> string_member(const json::Value& object, std::string_view key,
                                                      std::string_view component) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_string()) {
    return std::unexpected(std::string(component) + ": missing string \"" + std::string(key) + "\"");
  }
  return member->as_string();
}

namespace {

// The empty result stands for both a missing and a non-string type, and the parsers show it as
// "(none)". Callers check first that the value is an object.
std::string type_of(const json::Value& value) {
  const json::Value* type = value.find("type");
  return type != nullptr && type->is_string() ? type->as_string() : std::string();
}

}  // namespace

// Flattens nested sequences into one list in reading order: a Sequence of NFD and an inner
// Sequence holding Lowercase gives Nfd, Lowercase. A null definition means no steps and is not an
// error.
std::expected<std::vector<NormalizerStep>, std::string> parse_normalizer(const json::Value& value) {
  std::vector<NormalizerStep> steps;
  if (value.is_null()) return steps;
  if (!value.is_object()) return std::unexpected(std::string("normalizer is not an object"));
  const std::string type = type_of(value);
  if (type == "Sequence") {
    const json::Value* list = value.find("normalizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(std::string("Sequence normalizer without list"));
    for (const json::Value& inner : list->as_array()) {
      // Each inner definition goes through the same parser, so sequences may nest. The first error
      // ends the whole parse and the steps gathered so far are dropped.
      auto more = parse_normalizer(inner);
      if (!more) return more;
      steps.insert(steps.end(), more->begin(), more->end());
    }
    return steps;
  }
  if (type == "NFC") steps.push_back(NormalizerStep::Nfc);
  else if (type == "NFD") steps.push_back(NormalizerStep::Nfd);
  else if (type == "NFKC") steps.push_back(NormalizerStep::Nfkc);
  else if (type == "NFKD") steps.push_back(NormalizerStep::Nfkd);
  else if (type == "Lowercase") steps.push_back(NormalizerStep::Lowercase);
  else return std::unexpected("unsupported normalizer type " + (type.empty() ? std::string("(none)") : type));
  return steps;
}

// Converts to UTF-16 once, runs the steps in order on that string and converts back at the end.
// Order matters, since each step works on the result of the one before.
std::string normalize(const std::vector<NormalizerStep>& steps, std::string_view text) {
  // Without steps the bytes come back untouched. The ICU round trip below would replace ill-formed
  // UTF-8 with U+FFFD.
  if (steps.empty()) return std::string(text);
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (const NormalizerStep step : steps) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = nullptr;
    switch (step) {
      case NormalizerStep::Nfc: normalizer = icu::Normalizer2::getNFCInstance(status); break;
      case NormalizerStep::Nfd: normalizer = icu::Normalizer2::getNFDInstance(status); break;
      case NormalizerStep::Nfkc: normalizer = icu::Normalizer2::getNFKCInstance(status); break;
      case NormalizerStep::Nfkd: normalizer = icu::Normalizer2::getNFKDInstance(status); break;
      // The root locale keeps the result independent of the machine's settings; a Turkish locale
      // would lowercase "I" differently. The continue goes on to the next step, as there is no
      // normalizer to run.
      case NormalizerStep::Lowercase: unicode.toLower(icu::Locale::getRoot()); continue;
    }
    if (normalizer == nullptr || U_FAILURE(status)) continue;
    // The result goes into a separate string, so when a step fails the text stays as the step
    // before left it.
    icu::UnicodeString out = normalizer->normalize(unicode, status);
    if (U_SUCCESS(status)) unicode = std::move(out);
  }
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

namespace {

// Decodes the code point at `at`, which must lie inside the text, and sets length to the bytes it
// takes. An ill-formed sequence decodes to a negative value and counts as not white, but length is
// set all the same, so callers can step over it.
bool is_white(std::string_view text, std::size_t at, std::size_t& length) {
  UChar32 c = 0;
  int32_t i = static_cast<int32_t>(at);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  length = static_cast<std::size_t>(i) - at;
  return c >= 0 && u_isUWhiteSpace(c);
}

// The parts of `text` cut at the given match ranges, each marked as a match
// or not, empty parts left out.
std::vector<std::pair<std::string, bool>> cut(std::string_view text,
                                              const std::vector<std::pair<std::size_t, std::size_t>>& matches) {
  // Relies on matches that are in ascending order and do not overlap; `at` is the end of the last
  // one. For "a b" with the match (1, 2) the parts are "a" (false), " " (true) and "b" (false).
  std::vector<std::pair<std::string, bool>> parts;
  std::size_t at = 0;
  for (const auto& [from, to] : matches) {
    if (from > at) parts.emplace_back(std::string(text.substr(at, from - at)), false);
    // The match is added even when its range is empty. Such a part is dropped later, in
    // pre_tokenize.
    parts.emplace_back(std::string(text.substr(from, to - from)), true);
    at = to;
  }
  if (at < text.size()) parts.emplace_back(std::string(text.substr(at)), false);
  return parts;
}

// Turns the flagged parts into pieces. For "a--b" with each "-" a match, Removed gives a, b;
// Isolated gives a, -, -, b; MergedWithPrevious gives a-, -, b; MergedWithNext gives a, -, -b; and
// Contiguous gives a, --, b.
std::vector<std::string> apply_behavior(std::vector<std::pair<std::string, bool>> parts, SplitBehavior behavior,
                                        bool invert) {
  // Swaps the roles before any behavior is applied, so that Removed keeps the matches and drops
  // the text between them.
  if (invert) {
    for (auto& part : parts) part.second = !part.second;
  }
  std::vector<std::string> out;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (auto& [text, match] : parts) {
        if (!match) out.push_back(std::move(text));
      }
      break;
    case SplitBehavior::Isolated:
      for (auto& part : parts) out.push_back(std::move(part.first));
      break;
    case SplitBehavior::MergedWithPrevious: {
      // A match joins the part before it unless that part is a match too.
      bool last_match = false;
      for (auto& [text, match] : parts) {
        if (match && !last_match && !out.empty()) out.back().append(text);
        else out.push_back(std::move(text));
        last_match = match;
      }
      break;
    }
    case SplitBehavior::MergedWithNext: {
      // Holds a match until the next part shows whether there is text to join. A second match in a
      // row pushes the first one out on its own.
      std::string pending;
      for (auto& [text, match] : parts) {
        if (match) {
          if (!pending.empty()) out.push_back(std::move(pending));
          pending = std::move(text);
        } else {
          out.push_back(pending + text);
          pending.clear();
        }
      }
      // A match at the very end has nothing after it to join and becomes its own piece.
      if (!pending.empty()) out.push_back(std::move(pending));
      break;
    }
    case SplitBehavior::Contiguous: {
      bool last_match = false;
      for (auto& [text, match] : parts) {
        // Only neighbouring matches are joined, so a run of separators ends up as one piece beside
        // the text around it.
        if (match && last_match && !out.empty()) out.back().append(text);
        else out.push_back(std::move(text));
        last_match = match;
      }
      break;
    }
  }
  return out;
}

// Searching resumes after each hit, so hits do not overlap: "aa" in "aaa" gives only (0, 2).
std::vector<std::pair<std::size_t, std::size_t>> literal_matches(std::string_view text, std::string_view literal) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // An empty literal would be found at the same place again and again, and the loop would not end.
  if (literal.empty()) return out;
  for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, at + literal.size())) {
    out.emplace_back(at, at + literal.size());
  }
  return out;
}

// A run of white space gives one range, not one per character, so "a", two spaces, "b" has the
// single match (1, 3).
std::vector<std::pair<std::size_t, std::size_t>> white_matches(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 0;
    if (is_white(text, at, length)) {
      const std::size_t from = at;
      while (at < text.size() && is_white(text, at, length)) at += length;
      out.emplace_back(from, at);
    } else {
      // Steps over the whole character. The fallback of 1 makes sure the loop moves on even if no
      // length was reported.
      at += length == 0 ? 1 : length;
    }
  }
  return out;
}

// The behavior has no default: a missing or unknown name is an error, unlike invert, which may be
// left out.
std::expected<SplitBehavior, std::string> behavior_of(const json::Value& value) {
  const json::Value* member = value.find("behavior");
  if (member == nullptr || !member->is_string()) return std::unexpected(std::string("Split: missing behavior"));
  const std::string& name = member->as_string();
  if (name == "Removed") return SplitBehavior::Removed;
  if (name == "Isolated") return SplitBehavior::Isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (name == "Contiguous") return SplitBehavior::Contiguous;
  return std::unexpected("Split: unsupported behavior " + name);
}

// Fills either literal or pattern, and apply_step chooses the kind of search by whether pattern is
// set. If both String and Regex are present, String wins.
std::expected<PreTokenizerStep, std::string> parse_split(const json::Value& value) {
  PreTokenizerStep step;
  step.kind = PreTokenizerStep::Kind::Split;
  const json::Value* pattern = value.find("pattern");
  if (pattern == nullptr || !pattern->is_object()) return std::unexpected(std::string("Split: missing pattern"));
  if (const json::Value* literal = pattern->find("String"); literal != nullptr && literal->is_string()) {
    step.literal = literal->as_string();
  } else if (const json::Value* regex = pattern->find("Regex"); regex != nullptr && regex->is_string()) {
    auto compiled = Pattern::compile(regex->as_string());
    if (!compiled) return std::unexpected(std::move(compiled).error());
    step.pattern = std::move(*compiled);
  } else {
    return std::unexpected(std::string("Split: pattern is neither String nor Regex"));
  }
  auto behavior = behavior_of(value);
  if (!behavior) return std::unexpected(std::move(behavior).error());
  step.behavior = *behavior;
  if (const json::Value* invert = value.find("invert"); invert != nullptr && invert->is_bool()) {
    step.invert = invert->as_bool();
  }
  return step;
}

// Every member is optional, but an unknown prepend_scheme or an empty replacement is refused.
std::expected<PreTokenizerStep, std::string> parse_metaspace(const json::Value& value) {
  PreTokenizerStep step;
  step.kind = PreTokenizerStep::Kind::Metaspace;
  step.literal = "\xE2\x96\x81";
  if (const json::Value* replacement = value.find("replacement"); replacement != nullptr && replacement->is_string()) {
    step.literal = replacement->as_string();
  }
  // With an empty replacement, spaces would simply vanish and apply_step would have no mark to cut
  // at.
  if (step.literal.empty()) return std::unexpected(std::string("Metaspace: empty replacement"));
  // prepend_scheme takes precedence, and add_prefix_space is read only when the scheme is missing
  // or not a string. With neither, the step's default Always holds.
  if (const json::Value* scheme = value.find("prepend_scheme"); scheme != nullptr && scheme->is_string()) {
    const std::string& name = scheme->as_string();
    if (name == "always") step.prepend = PreTokenizerStep::Prepend::Always;
    else if (name == "first") step.prepend = PreTokenizerStep::Prepend::First;
    else if (name == "never") step.prepend = PreTokenizerStep::Prepend::Never;
    else return std::unexpected("Metaspace: unsupported prepend_scheme " + name);
  } else if (const json::Value* add = value.find("add_prefix_space"); add != nullptr && add->is_bool()) {
    step.prepend = add->as_bool() ? PreTokenizerStep::Prepend::Always : PreTokenizerStep::Prepend::Never;
  }
  if (const json::Value* split = value.find("split"); split != nullptr && split->is_bool()) step.split = split->as_bool();
  return step;
}

// Runs one step on one piece. The result may hold empty strings, which pre_tokenize removes.
// first_piece matters only to a Metaspace step whose scheme is First.
std::vector<std::string> apply_step(const PreTokenizerStep& step, const std::string& piece, bool first_piece) {
  using Kind = PreTokenizerStep::Kind;
  switch (step.kind) {
    case Kind::Whitespace:
      // The pattern matches the words to keep, hence the inverted flags: Removed then drops the
      // gaps. The pattern must be set for this kind, as parse_pre_tokenizer does.
      return apply_behavior(cut(piece, step.pattern->find_all(piece)), SplitBehavior::Removed, true);
    case Kind::WhitespaceSplit: return apply_behavior(cut(piece, white_matches(piece)), SplitBehavior::Removed, false);
    case Kind::Split: {
      const auto matches = step.pattern ? step.pattern->find_all(piece) : literal_matches(piece, step.literal);
      return apply_behavior(cut(piece, matches), step.behavior, step.invert);
    }
    case Kind::Metaspace: {
      std::string replaced;
      // Only the ASCII space is replaced; tabs and other white space stay. Working byte by byte
      // cannot break a character, because that byte does not occur inside a multi-byte UTF-8
      // sequence.
      for (const char c : piece) {
        if (c == ' ') replaced.append(step.literal);
        else replaced.push_back(c);
      }
      const bool prepend = step.prepend == PreTokenizerStep::Prepend::Always ||
                           (step.prepend == PreTokenizerStep::Prepend::First && first_piece);
      // A piece that already begins with the mark does not get a second one. With "_" as the
      // replacement, "a b" and " a b" both become "_a_b".
      if (prepend && !replaced.starts_with(step.literal)) replaced.insert(0, step.literal);
      if (!step.split) return {replaced};
      // Each mark goes with the text after it, so "_a_b" gives "_a" and "_b". Of two marks in a
      // row the first stands alone: "_a__b" gives "_a", "_", "_b".
      return apply_behavior(cut(replaced, literal_matches(replaced, step.literal)), SplitBehavior::MergedWithNext,
                            false);
    }
  }
  return {piece};
}

}  // namespace

// Flattens nested sequences in the same way as parse_normalizer, and null again means no steps.
// Copies of a step share its compiled pattern through the shared_ptr.
std::expected<std::vector<PreTokenizerStep>, std::string> parse_pre_tokenizer(const json::Value& value) {
  std::vector<PreTokenizerStep> steps;
  if (value.is_null()) return steps;
  if (!value.is_object()) return std::unexpected(std::string("pre_tokenizer is not an object"));
  const std::string type = type_of(value);
  if (type == "Sequence") {
    // The key has no underscore, unlike the name used in the error texts.
    const json::Value* list = value.find("pretokenizers");
    if (list == nullptr || !list->is_array()) return std::unexpected(std::string("Sequence pre_tokenizer without list"));
    for (const json::Value& inner : list->as_array()) {
      auto more = parse_pre_tokenizer(inner);
      if (!more) return more;
      steps.insert(steps.end(), more->begin(), more->end());
    }
    return steps;
  }
  if (type == "Whitespace") {
    // Matches runs of word characters, or runs of characters that are neither word characters nor
    // white space: "Hi, you!" gives "Hi", ",", "you", "!".
    auto pattern = Pattern::compile(R"(\w+|[^\w\s]+)");
    if (!pattern) return std::unexpected(std::move(pattern).error());
    PreTokenizerStep step;
    step.kind = PreTokenizerStep::Kind::Whitespace;
    step.pattern = std::move(*pattern);
    steps.push_back(std::move(step));
  } else if (type == "WhitespaceSplit") {
    PreTokenizerStep step;
    step.kind = PreTokenizerStep::Kind::WhitespaceSplit;
    steps.push_back(std::move(step));
  } else if (type == "Split") {
    auto step = parse_split(value);
    if (!step) return std::unexpected(std::move(step).error());
    steps.push_back(std::move(*step));
  } else if (type == "Metaspace") {
    auto step = parse_metaspace(value);
    if (!step) return std::unexpected(std::move(step).error());
    steps.push_back(std::move(*step));
  } else {
    return std::unexpected("unsupported pre_tokenizer type " + (type.empty() ? std::string("(none)") : type));
  }
  return steps;
}

// Passes the pieces through the steps one after another, each step cutting further what the last
// one left. Without steps the text stays one piece.
std::vector<std::string> pre_tokenize(const std::vector<PreTokenizerStep>& steps, std::string text, bool at_start) {
  std::vector<std::string> pieces;
  // Empty text gives no pieces at all, so a Metaspace step cannot turn it into a lone mark.
  if (!text.empty()) pieces.push_back(std::move(text));
  for (const PreTokenizerStep& step : steps) {
    std::vector<std::string> next;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // "First" means first among the pieces this step receives. If an earlier WhitespaceSplit
      // dropped leading white space, the first word still counts.
      for (std::string& part : apply_step(step, pieces[i], at_start && i == 0)) {
        // Dropping empty parts here keeps later steps and the vocabulary model from seeing empty
        // pieces.
        if (!part.empty()) next.push_back(std::move(part));
      }
    }
    pieces = std::move(next);
  }
  return pieces;
}

}  // namespace tavik::embeddings::detail

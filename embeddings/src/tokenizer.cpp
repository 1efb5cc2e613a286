/*
 * Builds a tokenizer from a JSON definition and turns text into model input ids. from_json parses
 * the sections of the definition into one Impl, which encode then only reads; set_truncation may
 * replace the limit in between. encode cuts out the raw added tokens, sends the stretches between
 * them through encode_stretch, truncates the ids, places them in the post-processor's template and
 * pads last. That order matters: truncation has to leave room for the template's special ids, and
 * padding has to see the final length.
 */
#include "tavik/embeddings/tokenizer.h"

#include <limits>

#include "tavik/json/json.h"
#include "tokenizer_parts.h"

namespace tavik::embeddings {

namespace {

// One slot of the template, which encode fills in order. With the slots special id 2, text,
// special id 3, and the text tokens 7 and 8, the result is 2 7 8 3.
struct TemplatePiece {
  bool sequence = false;              // the text's own tokens, else special ids
  std::vector<std::uint32_t> ids;     // special tokens
  std::uint32_t type_id = 0;
};

struct Padding {
  std::optional<std::size_t> fixed;  // none: the text's own length
  std::size_t multiple = 0;
  bool left = false;
  std::uint32_t pad_id = 0;
  std::uint32_t pad_type_id = 0;
};

// Empty for an absent value, another JSON type or a number past 4294967295, so the cast cannot cut
// bits off.
std::optional<std::uint32_t> u32_of(const json::Value* value) {
  if (value == nullptr || value->type() != json::ValueType::UInt ||
      value->as_u64() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value->as_u64());
}

// Only the template for a single text is read. A null post-processor means the text's tokens
// alone, while an unknown type is an error, since ignoring it would silently give other ids.
std::expected<std::vector<TemplatePiece>, std::string> parse_post_processor(const json::Value& value) {
  std::vector<TemplatePiece> pieces;
  if (value.is_null()) return std::vector<TemplatePiece>{TemplatePiece{.sequence = true, .ids = {}, .type_id = 0}};
  const json::Value* type = value.find("type");
  const std::string name = type != nullptr && type->is_string() ? type->as_string() : std::string();
  if (name != "TemplateProcessing") {
    return std::unexpected("unsupported post_processor type " + (name.empty() ? std::string("(none)") : name));
  }
  const json::Value* single = value.find("single");
  const json::Value* specials = value.find("special_tokens");
  if (single == nullptr || !single->is_array()) return std::unexpected(std::string("TemplateProcessing: missing single"));
  for (const json::Value& item : single->as_array()) {
    TemplatePiece piece;
    const json::Value* body = nullptr;
    // Each condition also stores the object it finds in body, from which type_id is read below for
    // both kinds.
    if ((body = item.find("Sequence")) != nullptr) {
      piece.sequence = true;
    } else if ((body = item.find("SpecialToken")) != nullptr) {
      const json::Value* id = body->find("id");
      // The template refers to a special token by name; its numbers are looked up under that name
      // in special_tokens, and one name may give several.
      const json::Value* special = id != nullptr && id->is_string() && specials != nullptr
                                       ? specials->find(id->as_string())
                                       : nullptr;
      const json::Value* ids = special != nullptr ? special->find("ids") : nullptr;
      if (ids == nullptr || !ids->is_array()) {
        return std::unexpected(std::string("TemplateProcessing: special token without ids"));
      }
      for (const json::Value& one : ids->as_array()) {
        const auto number = u32_of(&one);
        if (!number) return std::unexpected(std::string("TemplateProcessing: bad special token id"));
        piece.ids.push_back(*number);
      }
    } else {
      return std::unexpected(std::string("TemplateProcessing: unknown template item"));
    }
    if (const auto type_id = u32_of(body->find("type_id"))) piece.type_id = *type_id;
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::expected<std::optional<Padding>, std::string> parse_padding(const json::Value* value) {
  if (value == nullptr || value->is_null()) return std::optional<Padding>();
  Padding padding;
  // BatchLongest leaves fixed empty, because encode sees one text at a time; run_texts fills the
  // rows up to the longest of the batch.
  const json::Value* strategy = value->find("strategy");
  if (strategy != nullptr && strategy->is_object()) {
    const auto fixed = u32_of(strategy->find("Fixed"));
    if (!fixed) return std::unexpected(std::string("padding: unsupported strategy"));
    padding.fixed = *fixed;
  } else if (strategy == nullptr || !strategy->is_string() || strategy->as_string() != "BatchLongest") {
    return std::unexpected(std::string("padding: unsupported strategy"));
  }
  if (const json::Value* direction = value->find("direction"); direction != nullptr && direction->is_string()) {
    padding.left = direction->as_string() == "Left";
  }
  if (const auto multiple = u32_of(value->find("pad_to_multiple_of"))) padding.multiple = *multiple;
  if (const auto id = u32_of(value->find("pad_id"))) padding.pad_id = *id;
  if (const auto type_id = u32_of(value->find("pad_type_id"))) padding.pad_type_id = *type_id;
  return padding;
}

}  // namespace

// raw_added and normalized_added point into added, so added must not grow or be replaced once they
// are filled. Moving a Tokenizer moves only the pointer to its Impl, which keeps these pointers
// valid.
struct Tokenizer::Impl {
  std::vector<detail::NormalizerStep> normalizer;
  std::vector<detail::PreTokenizerStep> pre_tokenizer;
  std::unique_ptr<detail::VocabModel> model;
  std::vector<TemplatePiece> post;
  std::optional<Padding> padding;
  std::optional<std::size_t> max_length;
  std::vector<detail::AddedToken> added;
  std::vector<const detail::AddedToken*> raw_added;         // looked for in the text as given
  std::vector<const detail::AddedToken*> normalized_added;  // looked for in the normalised text

  // The ids of one stretch of text between added tokens of the raw text.
  void encode_stretch(std::string_view raw, bool at_start, std::vector<std::uint32_t>& tokens) const {
    // Normalising comes first because normalized_added holds tokens in their normalised form.
    const std::string normalized = detail::normalize(normalizer, raw);
    for (const detail::TextPart& part : detail::split_added_tokens(normalized_added, normalized)) {
      if (part.id) {
        tokens.push_back(*part.id);
        continue;
      }
      // The flag is true only for a part that begins the whole text. In [A]hi, with [A] as a raw
      // added token, hi has offset 3, so encode passes at_start as false although the part's
      // offset within its stretch is 0.
      for (const std::string& piece : detail::pre_tokenize(pre_tokenizer, std::string(part.text),
                                                           at_start && part.offset == 0)) {
        model->tokenize(piece, tokens);
      }
    }
  }
};

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;

std::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view definition) {
  auto parsed = json::parse(definition);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  if (!parsed->is_object()) return std::unexpected(std::string("tokenizer definition is not an object"));
  const json::Value& root = *parsed;
  // An absent key and an explicit null look the same to the parsers that get their section through
  // member: both arrive as a null value.
  static const json::Value NONE;
  const auto member = [&](std::string_view key) -> const json::Value& {
    const json::Value* found = root.find(key);
    return found != nullptr ? *found : NONE;
  };
  if (const json::Value& decoder_free = member("model"); decoder_free.is_null()) {
    return std::unexpected(std::string("tokenizer definition has no model"));
  }
  auto impl = std::make_unique<Impl>();
  auto normalizer = detail::parse_normalizer(member("normalizer"));
  if (!normalizer) return std::unexpected(std::move(normalizer).error());
  impl->normalizer = std::move(*normalizer);
  auto pre = detail::parse_pre_tokenizer(member("pre_tokenizer"));
  if (!pre) return std::unexpected(std::move(pre).error());
  impl->pre_tokenizer = std::move(*pre);
  auto model = detail::parse_model(member("model"));
  if (!model) return std::unexpected(std::move(model).error());
  impl->model = std::move(*model);
  auto post = parse_post_processor(member("post_processor"));
  if (!post) return std::unexpected(std::move(post).error());
  impl->post = std::move(*post);
  auto padding = parse_padding(root.find("padding"));
  if (!padding) return std::unexpected(std::move(padding).error());
  impl->padding = *padding;
  auto added = detail::parse_added_tokens(root.find("added_tokens"));
  if (!added) return std::unexpected(std::move(added).error());
  impl->added = std::move(*added);
  for (detail::AddedToken& token : impl->added) {
    // A normalised token is matched in its normalised form.
    if (token.normalized) token.content = detail::normalize(impl->normalizer, token.content);
  }
  for (const detail::AddedToken& token : impl->added) {
    // Normalising can leave a token empty, and split_added_tokens would then find it at the cursor
    // for ever without moving on.
    if (token.content.empty()) continue;
    (token.normalized ? impl->normalized_added : impl->raw_added).push_back(&token);
  }
  // Without a max_length here, encode has no limit until set_truncation gives one.
  if (const json::Value* truncation = root.find("truncation"); truncation != nullptr && !truncation->is_null()) {
    if (const auto max = u32_of(truncation->find("max_length"))) impl->max_length = *max;
  }
  return Tokenizer(std::move(impl));
}

// Refuses a limit that leaves no room for at least one token of the text: with 2 special ids, 2 is
// refused and 3 accepted. After a refusal the former limit stays in force.
std::expected<void, std::string> Tokenizer::set_truncation(std::size_t max_length) {
  std::size_t specials = 0;
  for (const TemplatePiece& piece : m_impl->post) specials += piece.ids.size();
  if (max_length <= specials) {
    return std::unexpected("truncation max_length " + std::to_string(max_length) + " leaves no room beside " +
                           std::to_string(specials) + " special tokens");
  }
  m_impl->max_length = max_length;
  return {};
}

std::expected<Encoding, std::string> Tokenizer::encode(std::string_view text) const {
  std::vector<std::uint32_t> tokens;
  // Added tokens are whole units: cut out before the normaliser and the
  // pre-tokeniser could split them.
  for (const detail::TextPart& part : detail::split_added_tokens(m_impl->raw_added, text)) {
    if (part.id) tokens.push_back(*part.id);
    else m_impl->encode_stretch(part.text, part.offset == 0, tokens);
  }
  std::size_t specials = 0;
  for (const TemplatePiece& piece : m_impl->post) specials += piece.ids.size();
  // Truncation keeps the first tokens so that the whole, specials included,
  // fits the limit.
  if (m_impl->max_length && tokens.size() + specials > *m_impl->max_length) {
    // A limit from the definition itself did not pass through set_truncation, so it can be below
    // specials, and the subtraction would wrap round to a huge size. With limit 512, 2 specials
    // and 600 tokens, the first 510 stay.
    if (*m_impl->max_length < specials) return std::unexpected(std::string("text cannot be truncated to fit"));
    tokens.resize(*m_impl->max_length - specials);
  }
  Encoding out;
  for (const TemplatePiece& piece : m_impl->post) {
    const auto& ids = piece.sequence ? tokens : piece.ids;
    out.ids.insert(out.ids.end(), ids.begin(), ids.end());
    out.type_ids.insert(out.type_ids.end(), ids.size(), piece.type_id);
  }
  out.attention_mask.assign(out.ids.size(), 1);
  if (const auto& padding = m_impl->padding) {
    // The target is at least the text's own length, so padding never cuts. With 10 ids, a fixed
    // length of 8 and a multiple of 8, it is 10, then 16, and extra is 6.
    std::size_t target = std::max(padding->fixed.value_or(out.ids.size()), out.ids.size());
    if (padding->multiple > 0 && target % padding->multiple != 0) target += padding->multiple - target % padding->multiple;
    // Worked out before the first insert changes out.ids.size(). The three lists get the same
    // number of entries on the same side, so their positions still match, and mask 0 marks the
    // added ones.
    const std::size_t extra = target - out.ids.size();
    const auto at = [&](std::vector<std::uint32_t>& v) { return padding->left ? v.begin() : v.end(); };
    out.ids.insert(at(out.ids), extra, padding->pad_id);
    out.type_ids.insert(at(out.type_ids), extra, padding->pad_type_id);
    out.attention_mask.insert(at(out.attention_mask), extra, 0);
  }
  return out;
}

}  // namespace tavik::embeddings

#pragma once
// The error of the embeddings index: the embedder's model loading and runs
// and the index files share it. Each kind is shown as a fixed prefix and the
// text it carries ("ort: ...", "decode: ...").

#include <cstdint>
#include <string>

namespace tavik::embeddings {

enum class EmbedErrorKind : std::uint8_t { ModelMissing, ModelUnreadable, Runtime, Tokenization, Io, Decode };

class EmbedError {
 public:
  EmbedError(EmbedErrorKind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

  static EmbedError model_missing(std::string text) { return {EmbedErrorKind::ModelMissing, std::move(text)}; }
  static EmbedError model_unreadable(std::string text) { return {EmbedErrorKind::ModelUnreadable, std::move(text)}; }
  static EmbedError runtime(std::string text) { return {EmbedErrorKind::Runtime, std::move(text)}; }
  static EmbedError tokenization(std::string text) { return {EmbedErrorKind::Tokenization, std::move(text)}; }
  static EmbedError io(std::string text) { return {EmbedErrorKind::Io, std::move(text)}; }
  static EmbedError decode(std::string text) { return {EmbedErrorKind::Decode, std::move(text)}; }

  EmbedErrorKind kind() const { return m_kind; }
  const std::string& text() const { return m_text; }
  // The prefix of the kind followed by the text.
  std::string to_string() const;

 private:
  EmbedErrorKind m_kind;
  std::string m_text;
};

}  // namespace tavik::embeddings

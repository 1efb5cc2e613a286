/*
 * Turns an EmbedError into a message by putting a prefix for its kind before the stored detail; a
 * kind outside the listed cases gives the detail alone.
 */
#include "tavik/embeddings/embed_error.h"

namespace tavik::embeddings {

std::string EmbedError::to_string() const {
  switch (m_kind) {
    case EmbedErrorKind::ModelMissing: return "model dir missing or incomplete: " + m_text;
    case EmbedErrorKind::ModelUnreadable: return "model file unreadable: " + m_text;
    case EmbedErrorKind::Runtime: return "ort: " + m_text;
    case EmbedErrorKind::Tokenization: return "tokenizer: " + m_text;
    case EmbedErrorKind::Io: return "io: " + m_text;
    case EmbedErrorKind::Decode: return "decode: " + m_text;
  }
  return m_text;
}

}  // namespace tavik::embeddings

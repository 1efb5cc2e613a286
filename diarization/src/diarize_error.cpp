/*
 * Turns an error's kind and text into one display string.
 */
#include "tavik/diarization/diarize_error.h"

namespace tavik::diarization {

std::string DiarizeError::display() const {
  switch (m_kind) {
    case DiarizeErrorKind::Io: return "io: " + m_text;
    case DiarizeErrorKind::Config: return "config: " + m_text;
    case DiarizeErrorKind::SessionNotFound: return "session not found: " + m_text;
    case DiarizeErrorKind::Recording: return m_text;
    case DiarizeErrorKind::Transcript: return "transcript: " + m_text;
  }
  // Reached only when the kind matches no case above; the text then stands without a prefix.
  return m_text;
}

}  // namespace tavik::diarization

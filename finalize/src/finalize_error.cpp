#include "tavik/finalize/finalize_error.h"

namespace tavik::finalize {

std::string FinalizeError::display() const {
  switch (m_kind) {
    case FinalizeErrorKind::SessionNotFound: return "session not found: " + m_text;
    case FinalizeErrorKind::Io: return "io: " + m_text;
    case FinalizeErrorKind::Config: return "config: " + m_text;
    case FinalizeErrorKind::Provider: return "provider: " + m_text;
    case FinalizeErrorKind::Transcript: return "transcript: " + m_text;
    case FinalizeErrorKind::ModelMissing: return "model missing: " + m_text;
  }
  return m_text;
}

}  // namespace tavik::finalize

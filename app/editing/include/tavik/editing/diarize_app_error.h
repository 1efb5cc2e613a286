#pragma once
// The command error of a diarization failure, kind for kind (the session
// store's failures are Recording). The speaker commands of the shell and
// of session editing answer with it.

#include "tavik/diarization/diarize_error.h"
#include "tavik/foundation/app_error.h"

namespace tavik::editing {

inline foundation::AppError to_app_error(const diarization::DiarizeError& error) {
  using diarization::DiarizeErrorKind;
  using foundation::AppError;
  switch (error.kind()) {
    case DiarizeErrorKind::SessionNotFound: return AppError::session_not_found(error.text());
    case DiarizeErrorKind::Io: return AppError::io(error.text());
    case DiarizeErrorKind::Config: return AppError::config(error.text());
    case DiarizeErrorKind::Recording: return AppError::recording(error.text());
    case DiarizeErrorKind::Transcript: return AppError::transcript(error.text());
  }
  return AppError::config(error.text());
}

}  // namespace tavik::editing

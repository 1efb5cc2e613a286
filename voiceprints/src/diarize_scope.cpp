/*
 * Gives the text name of a scope, with "Others" for a value that no case matches.
 */
#include "tavik/voiceprints/diarize_scope.h"

namespace tavik::voiceprints {

std::string_view debug_diarize_scope(DiarizeScope scope) {
  switch (scope) {
    case DiarizeScope::Others: return "Others";
    case DiarizeScope::Mic: return "Mic";
    case DiarizeScope::Both: return "Both";
  }
  return "Others";
}

}  // namespace tavik::voiceprints

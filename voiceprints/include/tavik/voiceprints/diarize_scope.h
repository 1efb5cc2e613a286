#pragma once
// Which part of a session an offline diarization pass covers: the other
// speakers (the system track), the microphone, or both.

#include <cstdint>
#include <string_view>

namespace tavik::voiceprints {

enum class DiarizeScope : std::uint8_t { Others, Mic, Both };

// The developer name for log lines: "Others", "Mic", "Both" (the pass's
// closing line shows it before the word scope).
std::string_view debug_diarize_scope(DiarizeScope scope);

}  // namespace tavik::voiceprints

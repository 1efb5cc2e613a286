#pragma once
// Segments for the transcript tests: times and text, nothing else set.

#include <cstdint>
#include <string>
#include <utility>

#include "tavik/transcript/session_transcript.h"

namespace tavik::transcript::test {

inline Segment said(std::uint32_t start_ms, std::uint32_t end_ms, std::string text) {
  Segment s;
  s.start_ms = start_ms;
  s.end_ms = end_ms;
  s.text = std::move(text);
  return s;
}

}  // namespace tavik::transcript::test

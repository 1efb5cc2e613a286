#pragma once
// A conversation that takes turns, as the caption-delay benchmark feeds
// it: one side speaks for 5 to 15 s while the other is silent (a quiet
// room's noise, below the live speech gate), the next speaker mostly
// starting a moment after the last one stopped and now and then a second
// before, so the two talk over each other briefly.

#include <cstdint>
#include <vector>

namespace tavik::bench_live {

struct Turn {
  int track = 0;  // 0 microphone, 1 system
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

struct Conversation {
  std::vector<float> mic;     // 16 kHz, ±1.0
  std::vector<float> system;  // as long as mic
  std::vector<Turn> turns;    // in order of their start
};

// `total_ms` of conversation, the same for the same seed; the microphone
// speaks first. Each turn says a piece of its side's text.
Conversation taking_turns(std::int64_t total_ms, const char* mic_text, const char* system_text, unsigned seed = 7);

// How long `track` speaks in all, in ms.
std::int64_t speech_ms_of(const Conversation& conversation, int track);

}  // namespace tavik::bench_live

/*
 * Builds a two-track conversation out of synthesised speech, the same for a given seed. Turns
 * alternate between the tracks and are recorded as they are laid down; room noise then goes over
 * both tracks in full. speech_ms_of reads the recorded turns, not the samples.
 */
#include "conversation_audio.h"

#include <algorithm>
#include <random>
#include <string>

#include "tavik/providers_local_testing/whisper_fixtures.h"

namespace tavik::bench_live {

namespace {

constexpr std::int64_t SHORTEST_TURN_MS = 5'000;
constexpr std::int64_t LONGEST_TURN_MS = 15'000;
constexpr std::int64_t OVERLAP_MS = 1'000;
// A quiet room: about −66 dBFS at its peak, under the live speech gate
// (about −55 dBFS), so only the turns count as speech.
constexpr float ROOM_NOISE = 0.0005f;

// The text from its `turn`-th sentence on, said twice so that it fills the
// longest turn.
std::string piece_of(const std::string& text, int turn) {
  // Each start lies just past a ". ", so "A. B. C." gives 0, 3 and 6. Turn 1 then says "B. C.",
  // "A. " and the whole text again, and turn 3 wraps round to the first sentence.
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find(". "); at != std::string::npos; at = text.find(". ", at + 1)) starts.push_back(at + 2);
  const std::size_t from = starts[static_cast<std::size_t>(turn) % starts.size()];
  return text.substr(from) + " " + text.substr(0, from) + " " + text;
}

}  // namespace

Conversation taking_turns(std::int64_t total_ms, const char* mic_text, const char* system_text, unsigned seed) {
  std::mt19937 random(seed);
  // Turn lengths, overlaps and pauses draw from one generator in a fixed order, so an added or
  // reordered draw changes the conversation that a seed gives.
  std::uniform_int_distribution<std::int64_t> length(SHORTEST_TURN_MS, LONGEST_TURN_MS);
  std::uniform_int_distribution<std::int64_t> pause(300, 900);
  std::bernoulli_distribution overlaps(0.3);

  Conversation out;
  // At 16 kHz a millisecond is 16 samples.
  const auto samples = static_cast<std::size_t>(total_ms) * 16;
  out.mic.assign(samples, 0.0f);
  out.system.assign(samples, 0.0f);
  std::int64_t at = 0;
  for (int turn = 0; at < total_ms; ++turn) {
    const int track = turn % 2;
    const std::int64_t end = std::min(total_ms, at + length(random));
    // Halving the turn number moves each side on by one sentence per turn of its own: turns 0 and
    // 1 use piece 0, turns 2 and 3 piece 1.
    const std::string text = piece_of(track == 0 ? mic_text : system_text, turn / 2);
    const std::vector<float> voice = providers_local_testing::spoken(text, static_cast<int>(end - at),
                                                                     track == 0 ? std::string() : std::string("en+f3"));
    std::vector<float>& into = track == 0 ? out.mic : out.system;
    const auto first = static_cast<std::size_t>(at) * 16;
    // The voice may be shorter than the turn, leaving silence, or run past it; the second bound
    // stops it at the end of the track.
    for (std::size_t i = 0; i < voice.size() && first + i < into.size(); ++i) into[first + i] = voice[i];
    out.turns.push_back({track, at, end});
    at = overlaps(random) ? end - OVERLAP_MS : end + pause(random);
  }
  // The noise has its own generator, so its samples do not depend on how many draws the turns
  // took.
  std::minstd_rand noise(seed);
  std::uniform_real_distribution<float> hiss(-ROOM_NOISE, ROOM_NOISE);
  for (std::vector<float>* track : {&out.mic, &out.system}) {
    for (float& sample : *track) sample = std::clamp(sample + hiss(noise), -1.0f, 1.0f);
  }
  return out;
}

std::int64_t speech_ms_of(const Conversation& conversation, int track) {
  std::int64_t total = 0;
  for (const Turn& turn : conversation.turns) {
    // Counts whole turns, including any gaps within the speech and time when the other side talks
    // too.
    if (turn.track == track) total += turn.end_ms - turn.start_ms;
  }
  return total;
}

}  // namespace tavik::bench_live

#pragma once
// What the caption-delay benchmark learns from where each track spoke: a
// sample at the live speech gate is speech.
//
// - The decodes a track cost while it had nothing new to say: those whose
//   audio since the same track's previous decode holds no speech. Such a
//   decode can only settle words the previous one left open; one after a
//   decode that left nothing open re-decodes audio already heard, holding
//   the decode lock against the track that speaks.
// - Captions over silence: the generated model writes words whatever it
//   hears, also where its side said nothing; a trained model does not, so
//   the delays of those captions say nothing about the pipeline.

#include <cstddef>
#include <vector>

#include "caption_timing.h"

namespace tavik::bench_live {

struct IdleDecodes {
  std::size_t decodes = 0;     // all decodes that ran
  std::size_t idle = 0;        // no speech since the track's previous decode
  std::size_t settling = 0;    // of those, after a decode that sent open words
  double idle_ms = 0;          // Whisper's run time of the idle decodes
  double run_ms = 0;           // of all decodes
};

// `mic` and `system` are the audio fed to the two sessions; `decodes` in
// the order they ran.
IdleDecodes idle_decodes(const std::vector<TrackDecode>& decodes, const std::vector<float>& mic,
                         const std::vector<float>& system);

// Whether the caption's time, widened by the margin the live gate gives an
// open word, holds speech of its track.
bool over_speech(const ArrivedCaption& caption, const std::vector<float>& mic, const std::vector<float>& system);

}  // namespace tavik::bench_live

#pragma once
// Splits each caption of the streaming recogniser into where its time
// went, from the decode turn of its track that sent it: waiting for the
// window that settles it (for an interim the rest of the 560 ms window its
// last word fell in; for a final also the utterance rule's pause), the
// session taking that window up, the turn's encoder and decoder, building
// the utterances and sending the events, and the consumer up to the page's
// channel. The parts add up to the delay.

#include <optional>
#include <string>
#include <vector>

#include "nemotron_caption_run.h"

namespace tavik::bench_live {

struct NemotronDelay {
  int track = 0;
  double total = 0;
  double settle_wait = 0;  // its last word's end fed -> the settling window's audio fed
  double intake = 0;       // that audio fed -> the session's turn began
  double decode = 0;       // the turn's windows through encoder and decoder
  double emit = 0;         // utterances and events
  double consumer = 0;     // consumer task to the page's channel
  double windows = 0;      // windows the turn decoded
  bool attributed = false;  // false: no observed turn explains it (only `total` is set)
};

// The delays of the run's captions of `kind` on `track` (-1: both), and of
// finals only those `origin` completed when one is given.
std::vector<NemotronDelay> nemotron_delays(const NemotronCaptionRun& run, CaptionKind kind, int track = -1,
                                           std::optional<NemotronFinalOrigin> origin = std::nullopt);

std::vector<double> nemotron_totals(const std::vector<NemotronDelay>& delays);

// One line: a count with the p50 and p95 of the total delays.
std::string nemotron_summary_line(const std::string& name, const std::vector<NemotronDelay>& delays);

// p50 and p95 of every part, one line per part.
std::string nemotron_delay_table(const std::string& title, const std::vector<NemotronDelay>& delays);

}  // namespace tavik::bench_live

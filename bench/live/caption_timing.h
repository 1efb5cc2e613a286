#pragma once
// Splits each live caption's delay into where its time went, from the
// decode that produced it: waiting for the hop (for a final, the decode
// whose words it agreed with comes first), queueing behind the other
// track's decode for the engine's decode lock, Whisper's preparation,
// encoder and decoder, the window update and event sends, and the consumer
// up to the page's channel. The parts add up to the delay.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavik/providers_local/live_decode_timing.h"

namespace tavik::bench_live {

using Clock = std::chrono::steady_clock;
using providers_local::LiveFinalOrigin;

enum class CaptionKind { Final, Interim };

// One decode that ran, with the track whose session ran it (0 mic, 1
// system).
struct TrackDecode {
  int track = 0;
  providers_local::LiveDecodeTiming timing;
};

// One caption as it reached the page's channel.
struct ArrivedCaption {
  int track = 0;
  CaptionKind kind = CaptionKind::Final;
  std::uint32_t start_ms = 0;  // stream time of its first word
  std::uint32_t end_ms = 0;    // stream time of its last word
  Clock::time_point arrived;
  // A final's: what settled its words, as its session noted; none for an
  // interim, or a final no note was found for.
  std::optional<LiveFinalOrigin> origin;
};

// The parts of one caption's delay, in ms.
struct CaptionDelay {
  double total = 0;
  double hop_wait = 0;   // from its last word's audio being fed to the first decode that heard it being due
  // A final's: from that decode being due to the one that settled it being
  // due (the decodes until two agreed); of which the next decode's hop.
  double agreement_wait = 0;
  double second_hop = 0;
  int decodes_heard = 1;  // decodes of its last word up to the one that sent it
  double lock_wait = 0;  // behind the other track's decode
  double state = 0;      // creating Whisper's decoding state
  double prepare = 0;    // log-mel, loudness copy
  double encoder = 0;
  double decoder = 0;
  double committed = 0;  // of encoder + decoder: the share spent on audio already final
  double emit = 0;       // window update, agreement and event sends
  double consumer = 0;   // consumer task to the page's channel
  double window_ms = 0;
  double audio_ctx = 0;
  // False for a caption no observed decode explains (a cut forced by the
  // window's cap, or the open words sent at the end): only `total` is set.
  bool attributed = false;
};

// "agreement", "window cap" or "end of stream".
std::string origin_name(LiveFinalOrigin origin);

// Audio up to stream time `ms` was fed at `feed_start` + `ms`. A caption
// comes from the last decode of its track that sent its kind before it
// arrived and whose window held its words. Only captions of `kind` count,
// and of those, when `origin` is given, only finals it settled.
std::vector<CaptionDelay> split_delays(const std::vector<ArrivedCaption>& captions,
                                       const std::vector<TrackDecode>& decodes, CaptionKind kind,
                                       Clock::time_point feed_start,
                                       std::optional<LiveFinalOrigin> origin = std::nullopt);

double percentile(std::vector<double> values, double fraction);

// The total delays.
std::vector<double> totals(const std::vector<CaptionDelay>& delays);

// A table of p50 and p95 of every part, one line per part.
std::string delay_table(const std::string& title, const std::vector<CaptionDelay>& delays);

// The mean parts of the captions whose delay lies between p90 and p99,
// the p95 caption's split.
std::string p95_split(const std::string& title, const std::vector<CaptionDelay>& delays);

// One line of a count with the p50 and p95 of the total delays.
std::string summary_line(const std::string& name, const std::vector<CaptionDelay>& delays);

}  // namespace tavik::bench_live

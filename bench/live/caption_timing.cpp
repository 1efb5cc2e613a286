/*
 * Explains each caption's delay by the decode it came from and turns the results into text.
 * split_delays matches captions to decodes and cuts the time between a caption's last word being
 * fed and its arrival into consecutive parts. The report functions then reduce the resulting
 * CaptionDelay lists to percentiles or means. A caption without a matching decode still counts in
 * the totals but is left out of the figures for single parts.
 */
#include "caption_timing.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace tavik::bench_live {

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double ms(std::chrono::microseconds d) { return static_cast<double>(d.count()) / 1000.0; }

// A decode can send finals and an interim at once, so it may be the source of captions of both
// kinds.
bool sent_kind(const providers_local::LiveDecodeTiming& timing, CaptionKind kind) {
  return kind == CaptionKind::Final ? timing.finals > 0 : timing.interim;
}

}  // namespace

std::string origin_name(LiveFinalOrigin origin) {
  switch (origin) {
    case LiveFinalOrigin::Agreement: return "agreement";
    case LiveFinalOrigin::WindowCap: return "window cap";
    case LiveFinalOrigin::EndOfStream: return "end of stream";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "agreement";
}

std::vector<CaptionDelay> split_delays(const std::vector<ArrivedCaption>& captions,
                                       const std::vector<TrackDecode>& decodes, CaptionKind kind,
                                       Clock::time_point feed_start, std::optional<LiveFinalOrigin> origin) {
  std::vector<CaptionDelay> out;
  for (const ArrivedCaption& caption : captions) {
    if (caption.kind != kind) continue;
    // A caption without an origin compares unequal to any given one, so a filter also drops finals
    // that no note was found for.
    if (origin && caption.origin != origin) continue;
    // The caption came from the last decode of its track that sent its
    // kind before it arrived.
    const TrackDecode* source = nullptr;
    for (const TrackDecode& decode : decodes) {
      if (decode.track != caption.track || !sent_kind(decode.timing, kind)) continue;
      // The arrival is compared with decoded rather than sent, because sent may be noted after the
      // consumer has passed the caption on. A window ending before the caption's last word cannot
      // have produced it.
      if (decode.timing.decoded > caption.arrived || decode.timing.window_end_ms < caption.end_ms) continue;
      if (source == nullptr || decode.timing.decoded > source->timing.decoded) source = &decode;
    }
    const Clock::time_point spoken = feed_start + std::chrono::milliseconds(caption.end_ms);
    CaptionDelay d;
    d.total = ms(caption.arrived - spoken);
    // Only total is set here; attributed stays false, which keeps the zero parts out of the tables
    // and means.
    if (source == nullptr) {
      out.push_back(d);
      continue;
    }
    const auto& t = source->timing;
    // Capping sent at the arrival keeps the consumer part from going negative. With decoded at 100
    // ms, sent at 108 and arrival at 105, emit is 5 and consumer 0, which still add up to the 5 ms
    // that passed.
    const Clock::time_point sent = std::min(t.sent, caption.arrived);
    d.attributed = true;
    d.state = ms(t.phases.state);
    // The first decode of the track whose window held the last word.
    const TrackDecode* first = source;
    const TrackDecode* second = nullptr;
    int heard = 0;
    for (const TrackDecode& decode : decodes) {
      if (decode.track != caption.track || decode.timing.window_end_ms < caption.end_ms) continue;
      if (decode.timing.due > t.due) continue;
      ++heard;
      if (decode.timing.due < first->timing.due) first = &decode;
    }
    // Finds the earliest decode due after the first, up to and including the source. It stays null
    // when the first decode was itself the source, and second_hop is then 0.
    for (const TrackDecode& decode : decodes) {
      if (decode.track != caption.track || decode.timing.due <= first->timing.due || decode.timing.due > t.due) continue;
      if (second == nullptr || decode.timing.due < second->timing.due) second = &decode;
    }
    // The parts share their end points, so they add up to total. With the last word fed at 2000
    // ms, first decode due at 2400, source due at 3000, locked at 3100, decoded at 3500, sent at
    // 3510 and arrival at 3520, they are 400 + 600 + 100 + 400 + 10 + 10 = 1520 ms. A changed end
    // point must change in both neighbouring parts.
    d.hop_wait = ms(first->timing.due - spoken);
    d.agreement_wait = ms(t.due - first->timing.due);
    d.second_hop = second != nullptr ? ms(second->timing.due - first->timing.due) : 0.0;
    d.decodes_heard = std::max(heard, 1);
    d.lock_wait = ms(t.locked - t.due);
    d.encoder = ms(t.phases.encoder);
    d.decoder = ms(t.phases.decoder);
    // What the run spent besides the encoder and decoder (state, log-mel,
    // the loudness copy).
    d.prepare = ms(t.decoded - t.locked) - d.state - d.encoder - d.decoder;
    d.emit = ms(sent - t.decoded);
    d.consumer = ms(caption.arrived - sent);
    d.window_ms = static_cast<double>(t.window_ms);
    // Charges encoder and decoder time by the committed share of the window: 300 ms of work on a
    // 6000 ms window with 4000 ms committed gives 200 ms. This overlaps encoder and decoder and is
    // no further part of the total. An empty window gives 0 instead of a division by zero.
    d.committed = t.window_ms > 0
                      ? (d.encoder + d.decoder) * static_cast<double>(t.committed_ms) / static_cast<double>(t.window_ms)
                      : 0.0;
    d.audio_ctx = t.phases.audio_ctx;
    out.push_back(d);
  }
  return out;
}

// Picks the value at the nearest rank without interpolating: for 20 values and 0.95, 0.95 * 19 +
// 0.5 = 18.55 selects index 18, the 19th smallest. The list is taken by value, so sorting leaves
// the caller's order alone. An empty list gives 0, and fraction must not be negative.
double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

std::vector<double> totals(const std::vector<CaptionDelay>& delays) {
  std::vector<double> out;
  out.reserve(delays.size());
  for (const CaptionDelay& d : delays) out.push_back(d.total);
  return out;
}

std::string p95_split(const std::string& title, const std::vector<CaptionDelay>& delays) {
  const std::vector<double> all = totals(delays);
  // The bounds come from all delays, attributed or not, while the means below use only the
  // attributed ones inside them, both bounds included.
  const double low = percentile(all, 0.90);
  const double high = percentile(all, 0.99);
  CaptionDelay sum;
  double decodes = 0;
  int n = 0;
  for (const CaptionDelay& d : delays) {
    if (!d.attributed || d.total < low || d.total > high) continue;
    ++n;
    sum.total += d.total;
    sum.hop_wait += d.hop_wait;
    sum.agreement_wait += d.agreement_wait;
    sum.second_hop += d.second_hop;
    sum.lock_wait += d.lock_wait;
    // The consumer's time is folded into emit here, so the printed "events to the page" covers
    // both.
    sum.emit += d.emit + d.consumer;
    decodes += d.decodes_heard;
  }
  // Besides an empty list, this covers a range that holds no attributed caption, and it keeps the
  // means below from dividing by zero.
  if (n == 0) return fmt::format("{}: none\n", title);
  // What is left is state, log-mel, encoder and decoder together. second_hop is not subtracted, as
  // it already lies inside agreement_wait.
  const double run = sum.total - sum.hop_wait - sum.agreement_wait - sum.lock_wait - sum.emit;
  return fmt::format(
      "{}, mean of the {} between p90 {:.0f} and p99 {:.0f} ms: {:.0f} ms = hop {:.0f} + agreement {:.0f} (next "
      "decode's hop {:.0f}, further decodes {:.0f}; {:.1f} decodes heard its last word) + behind the other "
      "track {:.0f} + whisper run {:.0f} + events to the page {:.0f}\n",
      title, n, low, high, sum.total / n, sum.hop_wait / n, sum.agreement_wait / n, sum.second_hop / n,
      (sum.agreement_wait - sum.second_hop) / n, decodes / n, sum.lock_wait / n, run / n, sum.emit / n);
}

std::string summary_line(const std::string& name, const std::vector<CaptionDelay>& delays) {
  const std::vector<double> values = totals(delays);
  return fmt::format("  {:<42}{:>6}  {:>8.0f}  {:>8.0f}\n", name, values.size(), percentile(values, 0.50),
                     percentile(values, 0.95));
}

std::string delay_table(const std::string& title, const std::vector<CaptionDelay>& delays) {
  const auto attributed = static_cast<std::size_t>(
      std::count_if(delays.begin(), delays.end(), [](const CaptionDelay& d) { return d.attributed; }));
  std::string out = fmt::format("{}: {} captions, {} from a timed decode\n{:<44}{:>8}  {:>8}\n", title, delays.size(),
                                attributed, "", "p50 ms", "p95 ms");
  const auto line = [&](const char* name, const std::vector<double>& values) {
    out += fmt::format("  {:<42}{:>8.0f}  {:>8.0f}\n", name, percentile(values, 0.50), percentile(values, 0.95));
  };
  line("delay, all captions (words fed -> page)", totals(delays));
  // Skips unattributed captions, whose parts are all zero and would pull the percentiles down.
  const auto row = [&](const char* name, const std::function<double(const CaptionDelay&)>& part) {
    std::vector<double> values;
    for (const CaptionDelay& d : delays) {
      if (d.attributed) values.push_back(part(d));
    }
    line(name, values);
  };
  // Each row ranks its own values, so the p50 or p95 figures of the parts need not add up to the
  // delay's, even though the parts of a single caption do.
  row("delay, captions from a timed decode", [](const CaptionDelay& d) { return d.total; });
  row("  waiting for the hop", [](const CaptionDelay& d) { return d.hop_wait; });
  row("  waiting for agreement (later decodes)", [](const CaptionDelay& d) { return d.agreement_wait; });
  row("    of which the next decode's hop", [](const CaptionDelay& d) { return d.second_hop; });
  row("  behind the other track's decode", [](const CaptionDelay& d) { return d.lock_wait; });
  row("  creating whisper's decoding state", [](const CaptionDelay& d) { return d.state; });
  row("  log-mel and loudness copy", [](const CaptionDelay& d) { return d.prepare; });
  row("  encoder", [](const CaptionDelay& d) { return d.encoder; });
  row("  decoder", [](const CaptionDelay& d) { return d.decoder; });
  row("  window update and events", [](const CaptionDelay& d) { return d.emit; });
  row("  consumer to the page", [](const CaptionDelay& d) { return d.consumer; });
  row("re-decoding committed audio (in enc+dec)", [](const CaptionDelay& d) { return d.committed; });
  row("decodes that heard its last word (count)", [](const CaptionDelay& d) { return d.decodes_heard; });
  row("window decoded (ms of audio)", [](const CaptionDelay& d) { return d.window_ms; });
  row("encoder context (20 ms positions)", [](const CaptionDelay& d) { return d.audio_ctx; });
  return out;
}

}  // namespace tavik::bench_live

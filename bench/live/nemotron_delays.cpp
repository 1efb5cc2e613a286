/*
 * Explains each streaming caption's delay by the decode turn it came from and prints the result.
 * nemotron_delays matches captions to turns and cuts the time from the last word being fed to the
 * caption's arrival into consecutive parts. The summary line uses the totals of all captions,
 * while every row of the table uses only those matched to a turn.
 */
#include "nemotron_delays.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace tavik::bench_live {

namespace {

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

std::vector<NemotronDelay> nemotron_delays(const NemotronCaptionRun& run, CaptionKind kind, int track,
                                           std::optional<NemotronFinalOrigin> origin) {
  std::vector<NemotronDelay> out;
  for (const NemotronCaption& caption : run.captions) {
    // A negative track selects both tracks.
    if (caption.kind != kind || (track >= 0 && caption.track != track)) continue;
    // With an origin given, captions that carry none are dropped too.
    if (origin && caption.origin != origin) continue;
    // The caption came from the last turn of its track that had decoded
    // past its words before it arrived (the turn notes its sending after
    // the consumer may already have passed the caption on).
    const NemotronTurn* source = nullptr;
    for (const NemotronTurn& turn : run.turns) {
      if (turn.track != caption.track || turn.timing.decoded > caption.arrived) continue;
      // A turn whose position is still before the caption's last word cannot have decoded it. Of
      // the turns left, the one decoded last is taken.
      if (turn.timing.position_ms < static_cast<std::int64_t>(caption.end_ms)) continue;
      if (source == nullptr || turn.timing.decoded > source->timing.decoded) source = &turn;
    }
    // Audio for stream time t is taken as fed t ms after run.start, so the parts are only right if
    // the feed keeps to real time.
    const Clock::time_point spoken = run.start + std::chrono::milliseconds(caption.end_ms);
    NemotronDelay d;
    d.track = caption.track;
    d.total = ms_between(spoken, caption.arrived);
    // Without a source only track and total are set, and attributed stays false.
    if (source != nullptr) {
      const NemotronTurnTiming& t = source->timing;
      const Clock::time_point window_fed = run.start + std::chrono::milliseconds(t.position_ms);
      d.attributed = true;
      // Each part starts where the one before ends, so they add up to total. With words ending at
      // 3000 ms, a turn position of 5000, taken at 5030, decoded at 5110, sent at 5115 and arrival
      // at 5120, they are 2000 + 30 + 80 + 5 + 5 = 2120 ms.
      d.settle_wait = ms_between(spoken, window_fed);
      d.intake = ms_between(window_fed, t.taken);
      d.decode = ms_between(t.taken, t.decoded);
      // sent may be noted after the caption arrived; the cap then makes the consumer part 0
      // instead of negative and ends emit at the arrival.
      const Clock::time_point sent = std::min(t.sent, caption.arrived);
      d.emit = ms_between(t.decoded, sent);
      d.consumer = ms_between(sent, caption.arrived);
      d.windows = static_cast<double>(t.windows);
    }
    out.push_back(d);
  }
  return out;
}

std::vector<double> nemotron_totals(const std::vector<NemotronDelay>& delays) {
  std::vector<double> out;
  out.reserve(delays.size());
  for (const NemotronDelay& d : delays) out.push_back(d.total);
  return out;
}

std::string nemotron_summary_line(const std::string& name, const std::vector<NemotronDelay>& delays) {
  const std::vector<double> values = nemotron_totals(delays);
  return fmt::format("  {:<42}{:>6}  {:>8.0f}  {:>8.0f}\n", name, values.size(), percentile(values, 0.50),
                     percentile(values, 0.95));
}

std::string nemotron_delay_table(const std::string& title, const std::vector<NemotronDelay>& delays) {
  const auto attributed = static_cast<std::size_t>(
      std::count_if(delays.begin(), delays.end(), [](const NemotronDelay& d) { return d.attributed; }));
  std::string out = fmt::format("{}: {} captions, {} from an observed turn\n{:<44}{:>8}  {:>8}\n", title,
                                delays.size(), attributed, "", "p50 ms", "p95 ms");
  // Unmatched captions are skipped, as their zero parts would lower the percentiles. If none
  // matched, the row prints 0 for both.
  const auto row = [&](const char* name, const std::function<double(const NemotronDelay&)>& part) {
    std::vector<double> values;
    for (const NemotronDelay& d : delays) {
      if (d.attributed) values.push_back(part(d));
    }
    out += fmt::format("  {:<42}{:>8.0f}  {:>8.0f}\n", name, percentile(values, 0.50), percentile(values, 0.95));
  };
  // This row also covers matched captions only, so it can differ from the summary line for the
  // same list. Percentiles are taken row by row, so the parts below need not add up to it.
  row("delay (words' end fed -> page)", [](const NemotronDelay& d) { return d.total; });
  row("  until the settling window was fed", [](const NemotronDelay& d) { return d.settle_wait; });
  row("  until the session took it up", [](const NemotronDelay& d) { return d.intake; });
  row("  encoder and decoder of the turn", [](const NemotronDelay& d) { return d.decode; });
  row("  utterances and events", [](const NemotronDelay& d) { return d.emit; });
  row("  consumer to the page", [](const NemotronDelay& d) { return d.consumer; });
  // This row is a count, although it stands under the ms headings.
  row("windows in the turn", [](const NemotronDelay& d) { return d.windows; });
  return out;
}

}  // namespace tavik::bench_live

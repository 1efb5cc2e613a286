// Parsing and expanding a calendar feed of 5,000 events, 500 of them
// recurring series (daily, weekly and monthly, some in the feed's own zone,
// some in system zones), beside the anchor: a bare pass that unfolds the
// same bytes into lines and splits each at ":". The goal is at most ten
// times the anchor.
//
// BM_ParseAndExpandFeed and BM_UnfoldAndSplitLines time each on its own;
// BM_ParseBesideAnchor runs the two in turn, round after round, so that a
// busy machine slows both alike, and gives the medians of the rounds and
// their ratio ("x_anchor") beside the goal ("target").

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "tavik/integrations/calendar/ics_feed.h"
#include "tavik/integrations/calendar/ics_text.h"

namespace tavik::integrations {
namespace {

constexpr std::int64_t NOW = 1719792000;  // 2024-07-01 00:00 UTC

std::string make_feed() {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Office\r\nBEGIN:DAYLIGHT\r\nTZOFFSETTO:-0400\r\n"
      "DTSTART:19700308T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\nBEGIN:STANDARD\r\n"
      "TZOFFSETTO:-0500\r\nDTSTART:19701101T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\n"
      "END:VTIMEZONE\r\n";
  static constexpr const char* RULES[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "FREQ=MONTHLY;BYDAY=2TU,-1FR",
                                          "FREQ=WEEKLY;INTERVAL=2"};
  static constexpr const char* STARTS[] = {";TZID=Office:20240103T090000", ";TZID=Europe/Berlin:20240103T100000",
                                           ":20240103T150000Z", ":20240103T080000"};
  for (int i = 0; i < 5000; ++i) {
    const bool series = i % 10 == 0;
    text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@example.test\r\nSUMMARY:Meeting number " +
            std::to_string(i) + " with a longer title\\, folded over\r\n  two lines\r\n";
    text += std::string("DTSTART") + STARTS[i % 4] + "\r\n";
    if (!series) {
      const int day = 1 + i % 28;
      text += "DTSTART:202407" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T120000Z\r\n";
    }
    text += "DTEND:20240103T113000Z\r\nLOCATION:Room " + std::to_string(i % 40) + "\r\n";
    text += "ATTENDEE;CN=\"Person A\";ROLE=REQ-PARTICIPANT:mailto:a@example.test\r\n";
    text += "ATTENDEE;CN=Person B:mailto:b@example.test\r\n";
    if (series) text += std::string("RRULE:") + RULES[(i / 10) % 4] + "\r\nEXDATE:20240710T150000Z\r\n";
    text += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    text += "END:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

const std::string& feed() {
  static const std::string text = make_feed();
  return text;
}

// One parse and expansion as the refresh makes it: the system zones are
// opened afresh for each feed.
std::size_t parse_once() {
  vault::CalendarSubscription subscription;
  subscription.id = "sub";
  subscription.name = "Work";
  OutsideZones zones("America/New_York");
  const IcsFeed parsed =
      parse_ics_feed(feed(), subscription, {.now = NOW, .horizon = NOW + CALENDAR_HORIZON_SECONDS, .outside = &zones});
  benchmark::DoNotOptimize(parsed.events.data());
  return parsed.events.size();
}

// The anchor: unfold and split every line at its first ":".
void anchor_once() {
  const std::string unfolded = unfold_ics_lines(feed());
  std::size_t values = 0;
  for_each_ics_line(unfolded, [&](std::string_view line) {
    if (auto content = split_content_line(line)) values += content->value.size();
  });
  benchmark::DoNotOptimize(values);
}

void BM_ParseAndExpandFeed(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) events = parse_once();
  state.counters["events"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_ParseAndExpandFeed)->Unit(benchmark::kMillisecond);

void BM_UnfoldAndSplitLines(benchmark::State& state) {
  for (auto _ : state) anchor_once();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * feed().size()));
}
BENCHMARK(BM_UnfoldAndSplitLines)->Unit(benchmark::kMillisecond);

void BM_ParseBesideAnchor(benchmark::State& state) {
  constexpr double TARGET = 10.0;
  std::vector<double> subject;
  std::vector<double> anchor;
  for (auto _ : state) {
    auto started = std::chrono::steady_clock::now();
    parse_once();
    subject.push_back(bench::seconds_since(started));
    started = std::chrono::steady_clock::now();
    anchor_once();
    anchor.push_back(bench::seconds_since(started));
  }
  const double subject_s = bench::median(subject);
  const double anchor_s = bench::median(anchor);
  state.counters["ms"] = subject_s * 1000.0;
  state.counters["anchor_ms"] = anchor_s * 1000.0;
  state.counters["x_anchor"] = subject_s / anchor_s;
  state.counters["target"] = TARGET;
  std::printf("ParseAndExpandFeed: median %.2f ms beside %.2f ms, ratio %.2f (goal <= %.1f)\n", subject_s * 1000.0,
              anchor_s * 1000.0, subject_s / anchor_s, TARGET);
}
BENCHMARK(BM_ParseBesideAnchor)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
}  // namespace tavik::integrations

BENCHMARK_MAIN();

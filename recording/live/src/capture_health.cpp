/*
 * Turns the times stamped on captured frames into events for a track that stalls, goes silent,
 * quiet or dead, or comes out of the last three. stamp_health_counters writes the counters;
 * capture_health_step compares them with the current time, so both need the same millisecond
 * timeline. Flags in each TrackHealth let a lasting state be reported once, not at every step.
 */
#include "tavik/live_pipeline/capture_health.h"

#include <algorithm>
#include <cstdlib>

namespace tavik::live_pipeline {
namespace {

namespace ev = audio_engine::device_events;
using audio_engine::DeviceEvent;
using audio_engine::Track;

// now − stamp, floored at 0; a stamp of 0 counts as 1 where asked.
std::uint64_t since(std::uint64_t now, std::uint64_t stamp) { return now > stamp ? now - stamp : 0; }
// A counter never stamped is measured from 1 ms: at 5000 the wait is 4999.
std::uint64_t since_stamp(std::uint64_t now, std::uint64_t stamp) {
  return since(now, std::max<std::uint64_t>(stamp, 1));
}

// The stall check comes first and returns early: without frames the other stamps say nothing new,
// so silent, quiet and dead_air keep their state until frames return.
void examine(TrackHealth& entry, std::uint64_t now, std::vector<DeviceEvent>& events) {
  HealthCounters& counters = *entry.counters;
  const std::uint64_t last_frame = counters.last_frame_ms.load(std::memory_order_relaxed);
  // A system track that has not delivered a frame yet is left alone; a microphone in that state is
  // measured from 0 and reported as stalled.
  if (entry.track == Track::System && last_frame == 0) return;

  if (since(now, last_frame) > STALL_AFTER_MS) {
    if (!entry.died) {
      entry.died = true;
      events.emplace_back(ev::StreamDied{entry.track, audio_engine::StreamEnd::no_frames()});
    }
    return;
  }
  // Frames coming back send no event; clearing the flag lets the next stall be reported.
  entry.died = false;

  bool in_trouble = false;
  if (since_stamp(now, counters.last_nonzero_ms.load(std::memory_order_relaxed)) > SILENCE_AFTER_MS) {
    if (!entry.silent) {
      entry.silent = true;
      events.emplace_back(ev::SilenceStarted{entry.track});
    }
    // Silent and quiet exclude each other, so a quiet stretch that turns into silence is closed
    // here.
    if (entry.quiet) {
      entry.quiet = false;
      events.emplace_back(ev::QuietEnded{entry.track});
    }
    in_trouble = true;
  } else {
    if (entry.silent) {
      entry.silent = false;
      events.emplace_back(ev::SilenceEnded{entry.track});
    }
    if (since_stamp(now, counters.last_audible_ms.load(std::memory_order_relaxed)) > SILENCE_AFTER_MS) {
      if (!entry.quiet) {
        entry.quiet = true;
        events.emplace_back(ev::QuietStarted{entry.track});
      }
      in_trouble = true;
    } else if (entry.quiet) {
      entry.quiet = false;
      events.emplace_back(ev::QuietEnded{entry.track});
    }
  }

  const bool armed = counters.dead_air_threshold->load(std::memory_order_relaxed) > 0;
  if (armed && since_stamp(now, counters.last_voice_ms->load(std::memory_order_relaxed)) > DEAD_AIR_AFTER_MS) {
    // Dead air does not start during silence or quiet, but one already reported stays open through
    // them. It ends with a fresh voice stamp or when the threshold drops to 0.
    if (!in_trouble && !entry.dead_air) {
      entry.dead_air = true;
      events.emplace_back(ev::DeadAirStarted{entry.track});
    }
  } else if (entry.dead_air) {
    entry.dead_air = false;
    events.emplace_back(ev::DeadAirEnded{entry.track});
  }
}

}  // namespace

HealthCounters::HealthCounters()
    : HealthCounters(std::make_shared<std::atomic<std::int16_t>>(0), std::make_shared<std::atomic<std::uint64_t>>(0)) {}

HealthCounters::HealthCounters(std::shared_ptr<std::atomic<std::int16_t>> threshold,
                               std::shared_ptr<std::atomic<std::uint64_t>> last_voice)
    : dead_air_threshold(std::move(threshold)), last_voice_ms(std::move(last_voice)) {}

std::uint64_t recording_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// A sample of -32768 gives 32768, cut to 32767 so that the highest int16_t threshold can still be
// reached. No samples give 0.
std::int32_t frame_peak(std::span<const std::int16_t> samples) {
  std::int32_t peak = 0;
  for (const std::int16_t s : samples) peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
  return std::min(peak, 32767);
}

// Stamps start at 1 because a last_frame_ms of 0 means no frame yet. An empty frame still renews
// last_frame_ms.
void stamp_health_counters(HealthCounters& counters, std::span<const std::int16_t> samples, std::uint64_t now_ms) {
  const std::uint64_t t = std::max<std::uint64_t>(now_ms, 1);
  counters.last_frame_ms.store(t, std::memory_order_relaxed);
  const std::int32_t peak = frame_peak(samples);
  if (peak > 0) counters.last_nonzero_ms.store(t, std::memory_order_relaxed);
  if (peak > QUIET_PEAK) counters.last_audible_ms.store(t, std::memory_order_relaxed);
  if (peak > LOUD_PEAK) counters.loud_seen.store(true, std::memory_order_relaxed);
  const std::int16_t threshold = counters.dead_air_threshold->load(std::memory_order_relaxed);
  if (threshold > 0 && peak >= threshold) counters.last_voice_ms->store(t, std::memory_order_relaxed);
}

CaptureHealth::CaptureHealth(std::shared_ptr<HealthCounters> mic, std::shared_ptr<HealthCounters> system)
    : entries{TrackHealth{std::move(mic), Track::Mic}, TrackHealth{std::move(system), Track::System}} {}

std::vector<DeviceEvent> capture_health_step(CaptureHealth& state, std::uint64_t now_ms, bool paused) {
  std::vector<DeviceEvent> events;
  if (paused) {
    state.paused = true;
    return events;
  }
  if (state.paused) {
    // The first step after a pause only renews the stamps. If no frame was stamped from 60000 to
    // 300000, the pause would otherwise count as 240000 ms without frames.
    state.paused = false;
    const std::uint64_t t = std::max<std::uint64_t>(now_ms, 1);
    for (TrackHealth& entry : state.entries) {
      HealthCounters& counters = *entry.counters;
      // A stamp here would make examine expect frames from a system track that never began.
      if (entry.track == Track::System && counters.last_frame_ms.load(std::memory_order_relaxed) == 0) continue;
      counters.last_frame_ms.store(t, std::memory_order_relaxed);
      counters.last_audible_ms.store(t, std::memory_order_relaxed);
      counters.last_nonzero_ms.store(t, std::memory_order_relaxed);
      counters.last_voice_ms->store(t, std::memory_order_relaxed);
    }
    return events;
  }
  for (TrackHealth& entry : state.entries) examine(entry, now_ms, events);
  return events;
}

}  // namespace tavik::live_pipeline

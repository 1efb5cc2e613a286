#pragma once
// The telemetry record's track for a live track.

#include "tavik/audio_engine/capture_source.h"
#include "tavik/recording/live_transcript_line.h"

namespace tavik::live_pipeline {

inline audio_engine::Track telemetry_track(recording::LiveTrack track) {
  return track == recording::LiveTrack::Mic ? audio_engine::Track::Mic : audio_engine::Track::System;
}

}  // namespace tavik::live_pipeline

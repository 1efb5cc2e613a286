#pragma once
// The speaker slots of one track while it is recorded. The streaming
// diarizer gives one activity byte per 10 ms frame (bit k: its speaker
// channel k talks); the engine turns that stream into turns per slot on the
// session timeline, running numbers (ordinals) by first appearance,
// per-slot embeddings of 10-second windows of solo speech with a centroid
// each (named after the enrolled voices by name_slots), the live update the
// page gets, and the track's overlay snapshot. A slot is the diarizer's
// channel for the whole recording: the engine never merges or splits them.
//
// Per block of audio the worker calls, in this order:
//   drop_naming_without_voices(engine, activity.size());   // an update when naming just went off
//   push the block to the audio buffer (with an encoder) and the diarizer
//   scan_first_label_runs(engine, activity, fed / 16000.0);
//   update_slot_embeddings(engine, activity);
//   close_slot_turns(engine, activity);
//   emit_slot_updates(engine);                             // at most once per second of audio
//
// Thread contract: an engine belongs to one worker thread. The only shared
// object is the voice list, locked only while naming, building labels,
// copying it or testing it for emptiness, with no other lock held.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <expected>
#include "tavik/live_names/live_slots.h"
#include "tavik/live_names/overlay.h"
#include "tavik/live_names/slot_naming.h"

namespace tavik::live_names {

inline constexpr std::size_t SLOT_COUNT = 8;
inline constexpr std::uint64_t FRAME_SAMPLES = 160;
inline constexpr std::uint64_t MIN_TURN_FRAMES = 20;
inline constexpr std::size_t WINDOW_SAMPLES = 160000;
inline constexpr std::uint32_t FULL_UPDATE_EVERY = 30;

// Where a continuous stretch of fed audio begins, in stream samples and
// on the session timeline.
struct SegmentAnchor {
  std::uint64_t stream_sample = 0;
  double session_s = 0.0;
  bool operator==(const SegmentAnchor&) const = default;
};

struct SlotTurn {
  double start_s = 0.0;
  std::uint8_t slot = 0;
  double end_s = 0.0;
  bool operator==(const SlotTurn&) const = default;
};

// The first frame of each slot's current run of active frames.
using RunTracker = std::array<std::optional<std::uint64_t>, SLOT_COUNT>;

struct FirstLabelStats {
  RunTracker runs{};
  std::uint64_t frames_scanned = 0;
  std::vector<std::uint8_t> labelled{};
  std::map<std::uint8_t, std::pair<std::uint64_t, std::uint64_t>> first_runs{};
  double latency_sum = 0.0;
  std::uint64_t latency_count = 0;
};

// The speaker encoder as the engine uses it: 16-bit samples in, a
// unit-length embedding or the error's text out.
class SlotEncoder {
 public:
  virtual ~SlotEncoder() = default;
  virtual std::expected<std::vector<float>, std::string> embed(std::span<const std::int16_t> samples) = 0;
};

struct SlotUpdate {
  std::uint32_t slot = 0;
  std::vector<TurnSpan> turns{};
  std::vector<TurnSpan> open{};
  LiveSlotName name{};
  bool operator==(const SlotUpdate&) const = default;
};

// A track's live update; "live-speakers" on the page.
struct LiveSpeakersEvent {
  std::string session_id{};  // filled in by the worker
  LiveTrack track = LiveTrack::System;
  bool full = false;
  std::vector<SlotUpdate> tracks{};
  bool operator==(const LiveSpeakersEvent&) const = default;
};

// Compact JSON {"session_id","track","full","tracks":[{"slot","turns",
// "open","name"}]}.
std::string live_speakers_event_json(const LiveSpeakersEvent& event);

struct SlotEngine {
  SlotEngine(LiveTrack track, SharedVoices voices, std::unique_ptr<SlotEncoder> encoder,
             std::optional<double> load_seconds);

  LiveTrack track{};
  SharedVoices voices{};
  std::unique_ptr<SlotEncoder> encoder{};
  std::optional<double> load_seconds{};

  RunTracker turn_runs{};
  std::vector<SlotTurn> closed_turns{};
  std::uint64_t frames_scanned = 0;
  FirstLabelStats first_label{};
  std::vector<SegmentAnchor> anchors{};
  std::vector<float> audio{};  // fed audio from audio_base on, kept only with an encoder
  std::uint64_t audio_base = 0;
  std::uint64_t frames_examined = 0;
  std::vector<SlotTurn> last_open{};
  double expected_next_s = 0.0;
  std::uint64_t stream_samples = 0;  // fed, for the anchor rule
  std::uint64_t samples_fed = 0;     // fed to the diarizer
  std::map<std::uint8_t, std::vector<float>> windows{};
  std::map<std::uint8_t, std::vector<std::vector<float>>> embeddings{};
  SlotNames names{};
  std::map<std::uint8_t, std::uint32_t> ordinals{};
  double last_update_s = 0.0;
  std::uint64_t last_closed_count = 0;
  std::map<std::uint8_t, LiveSlotName> last_labels{};
  std::uint32_t embeddings_count = 0;
  std::uint32_t updates_count = 0;
};

void scan_first_label_runs(SlotEngine& engine, std::span<const std::uint8_t> activity, double now_s);
void note_first_run(FirstLabelStats& stats, std::uint8_t slot, std::uint64_t start, std::uint64_t end, double now_s);
void update_slot_embeddings(SlotEngine& engine, std::span<const std::uint8_t> activity);
void close_slot_turns(SlotEngine& engine, std::span<const std::uint8_t> activity);
std::vector<SlotTurn> open_slot_turns(const SlotEngine& engine);
void assign_slot_ordinals(SlotEngine& engine, const std::vector<SlotTurn>& turns);
// A run from stream second x to a, cut at every anchor strictly inside.
void map_run_to_session_time(const std::vector<SegmentAnchor>& anchors, std::uint8_t slot, double x, double a,
                             std::vector<SlotTurn>& out);
// The slot's full 10-second windows after appending the samples.
std::vector<std::vector<float>> push_window_audio(std::map<std::uint8_t, std::vector<float>>& windows,
                                                  std::uint8_t slot, std::span<const float> samples);
std::expected<std::vector<float>, std::string> embed_window(SlotEncoder& encoder, std::span<const float> samples);
std::optional<LiveSpeakersEvent> emit_slot_updates(SlotEngine& engine);
std::optional<LiveSpeakersEvent> drop_naming_without_voices(SlotEngine& engine, std::uint64_t stream_frames);
Overlay snapshot_track_result(SlotEngine& engine, std::optional<std::string> failure);

}  // namespace tavik::live_names

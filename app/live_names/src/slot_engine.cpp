// The speaker slot engine of one live track.

#include "tavik/live_names/slot_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <set>

#include "tavik/base/log.h"
#include "tavik/json/writer.h"

namespace tavik::live_names {

namespace {

// Turns the diarizer's activity, one byte per 10 ms frame with one bit per slot, into timed turns,
// slot ordinals and voice names, and those into update events and overlay snapshots. For each
// batch of frames the caller scans first labels, updates embeddings, closes turns and then may
// emit. These stages keep their own cursors into the activity, so the span passed in must be the
// whole stream from frame zero. Stream times are mapped to session times through the anchors. The
// engine has no lock of its own and belongs to one thread; only the voices are shared, under their
// mutex.
constexpr double SAMPLE_S = 1.0 / 16000.0;

// Walks frames [from, activity.size()) with the run rule: a run starts on
// a set bit, ends on a clear one and counts at 20 frames or more.
template <class OnRun>
void walk_runs(RunTracker& runs, std::span<const std::uint8_t> activity, std::uint64_t from, OnRun&& on_run) {
  for (std::uint64_t i = from; i < activity.size(); ++i) {
    const std::uint8_t bits = activity[i];
    for (std::uint8_t k = 0; k < SLOT_COUNT; ++k) {
      // The tracker outlives the call, so a run may start in one batch of frames and end in a
      // later one.
      auto& run = runs[k];
      if ((bits >> k) & 1u) {
        if (!run) run = i;
      } else if (run) {
        // The end is exclusive: with bits set on frames 100 to 119, the clear frame 120 gives a
        // length of 20, which just counts.
        if (i - *run >= MIN_TURN_FRAMES) on_run(k, *run, i);
        run.reset();
      }
    }
  }
}

// Stream seconds to a sample, rounded half away from zero and saturated.
std::uint64_t stream_sample_of(double seconds) {
  const double s = std::round(seconds * 16000.0);
  // Written as a negation so that a not-a-number lands here too, along with zero and negatives.
  if (!(s > 0.0)) return 0;
  // As a double this constant is 2 to the 64th, the first value the cast below could not hold.
  if (s >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(s);
}

// The session time of a stream sample: the last anchor at or before it,
// else the first anchor.
double session_time_of_sample(const std::vector<SegmentAnchor>& anchors, std::uint64_t s) {
  // Needs at least one anchor, which both callers check, and anchors in ascending stream order.
  // With anchors at sample 0 = 5.0 s and sample 16000 = 90.0 s, sample 8000 maps to 5.5 s and
  // sample 24000 to 90.5 s.
  const SegmentAnchor* anchor = &anchors.front();
  for (const auto& a : anchors) {
    if (a.stream_sample <= s) anchor = &a;
  }
  return (static_cast<double>(s) - static_cast<double>(anchor->stream_sample)) / 16000.0 + anchor->session_s;
}

double mapped_start(const std::vector<SegmentAnchor>& anchors, double b0) {
  if (anchors.empty()) return b0;
  return session_time_of_sample(anchors, stream_sample_of(b0));
}

double mapped_end(const std::vector<SegmentAnchor>& anchors, double b1) {
  // An end is exclusive, so the last sample inside the turn is mapped and one sample added back.
  // With anchors at sample 0 = 5.0 s and 16000 = 90.0 s, an end at stream second 1.0 gives 6.0 s;
  // mapping the end itself would jump to 90.0 s.
  const double e = b1 - SAMPLE_S;
  if (anchors.empty()) return e + SAMPLE_S;
  return session_time_of_sample(anchors, stream_sample_of(e)) + SAMPLE_S;
}

bool same_time(double a, double b) {
  // Compares bit patterns, so a not-a-number equals nothing and a doubtful turn is sent again and
  // not held back.
  return !std::isnan(a) && !std::isnan(b) && std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same_open(const std::vector<SlotTurn>& a, const std::vector<SlotTurn>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].slot != b[i].slot || !same_time(a[i].start_s, b[i].start_s) || !same_time(a[i].end_s, b[i].end_s)) {
      return false;
    }
  }
  return true;
}

bool by_start_then_slot(const SlotTurn& a, const SlotTurn& b) {
  // A total order even for a not-a-number, which a plain less-than would not give the sort. Equal
  // starts fall back to the slot.
  const auto order = std::strong_order(a.start_s, b.start_s);
  if (order != 0) return order < 0;
  return a.slot < b.slot;
}

}  // namespace

SlotEngine::SlotEngine(LiveTrack track_, SharedVoices voices_, std::unique_ptr<SlotEncoder> encoder_,
                       std::optional<double> load_seconds_)
    : track(track_), voices(std::move(voices_)), encoder(std::move(encoder_)), load_seconds(load_seconds_) {}

void note_first_run(FirstLabelStats& stats, std::uint8_t slot, std::uint64_t start, std::uint64_t end, double now_s) {
  // Keeps the slot's first run as it stood when first noted; the run may grow on, but its stored
  // end does not.
  stats.first_runs.try_emplace(slot, start, end);
  if (stats.labelled.size() < end) stats.labelled.resize(end, 0);
  for (std::uint64_t f = start; f < end; ++f) {
    // Each frame counts once towards the latency, whichever slot labels it first. With now_s at
    // 3.0, frame 250 lies at 2.5 s and adds 0.5 s.
    if (stats.labelled[f] != 0) continue;
    stats.labelled[f] = 1;
    stats.latency_sum += now_s - static_cast<double>(f) / 100.0;
    stats.latency_count += 1;
  }
}

void scan_first_label_runs(SlotEngine& engine, std::span<const std::uint8_t> activity, double now_s) {
  FirstLabelStats& stats = engine.first_label;
  if (stats.labelled.size() < activity.size()) stats.labelled.resize(activity.size(), 0);
  const std::uint64_t n = std::min<std::uint64_t>(activity.size(), stats.frames_scanned);
  walk_runs(stats.runs, activity, n, [&](std::uint8_t k, std::uint64_t start, std::uint64_t end) {
    note_first_run(stats, k, start, end, now_s);
  });
  // A run still going is noted as soon as it is long enough, so the latency measures when a label
  // could first be shown and not when the speaker stopped.
  for (std::uint8_t k = 0; k < SLOT_COUNT; ++k) {
    const auto& run = stats.runs[k];
    if (run && activity.size() - *run >= MIN_TURN_FRAMES) note_first_run(stats, k, *run, activity.size(), now_s);
  }
  stats.frames_scanned = activity.size();
}

// Splits a run at every anchor strictly inside it, so no turn spans a jump in session time. With
// anchors at sample 0 = 5.0 s and 16000 = 90.0 s, a run from 0.5 to 1.5 s becomes 5.5 to 6.0 and
// 90.0 to 90.5.
void map_run_to_session_time(const std::vector<SegmentAnchor>& anchors, std::uint8_t slot, double x, double a,
                             std::vector<SlotTurn>& out) {
  std::vector<double> bounds{x};
  for (const auto& anchor : anchors) {
    const double at = static_cast<double>(anchor.stream_sample) / 16000.0;
    if (at > x && at < a) bounds.push_back(at);
  }
  bounds.push_back(a);
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    out.push_back(SlotTurn{mapped_start(anchors, bounds[i]), slot, mapped_end(anchors, bounds[i + 1])});
  }
}

void assign_slot_ordinals(SlotEngine& engine, const std::vector<SlotTurn>& turns) {
  for (const auto& turn : turns) {
    if (!engine.ordinals.contains(turn.slot)) {
      // Ordinals start at 1 and follow first appearance, not slot number: slot 3 heard before slot
      // 0 gets 1, and slot 0 gets 2. They are not reassigned, so a shown number stays with its
      // speaker.
      const auto ordinal = static_cast<std::uint32_t>(engine.ordinals.size()) + 1;
      engine.ordinals.emplace(turn.slot, ordinal);
    }
  }
}

void close_slot_turns(SlotEngine& engine, std::span<const std::uint8_t> activity) {
  struct Raw {
    std::uint64_t start;
    std::uint8_t slot;
    std::uint64_t end;
  };
  std::vector<Raw> raw;
  const std::uint64_t from = std::min<std::uint64_t>(activity.size(), engine.frames_scanned);
  walk_runs(engine.turn_runs, activity, from,
            [&](std::uint8_t k, std::uint64_t start, std::uint64_t end) { raw.push_back({start, k, end}); });
  engine.frames_scanned = activity.size();
  // Runs arrive in the order they end. Sorting by start first gives the lower ordinal to whoever
  // began speaking first within this batch.
  std::ranges::stable_sort(raw, [](const Raw& a, const Raw& b) {
    return a.start != b.start ? a.start < b.start : a.slot < b.slot;
  });
  std::vector<SlotTurn> pieces;
  for (const auto& r : raw) {
    map_run_to_session_time(engine.anchors, r.slot, static_cast<double>(r.start) / 100.0,
                            static_cast<double>(r.end) / 100.0, pieces);
  }
  assign_slot_ordinals(engine, pieces);
  // Only ever appended to, because emit_slot_updates remembers how many of these it has sent by
  // count.
  engine.closed_turns.insert(engine.closed_turns.end(), pieces.begin(), pieces.end());
}

std::vector<SlotTurn> open_slot_turns(const SlotEngine& engine) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> runs;
  for (std::uint8_t k = 0; k < SLOT_COUNT; ++k) {
    const auto& run = engine.turn_runs[k];
    // A run still going is reported up to the last scanned frame and worked out afresh each call;
    // it joins closed_turns once it ends. The first comparison keeps the unsigned subtraction from
    // wrapping.
    if (run && engine.frames_scanned >= *run && engine.frames_scanned - *run >= MIN_TURN_FRAMES) {
      runs.emplace_back(*run, k);
    }
  }
  std::ranges::sort(runs);
  std::vector<SlotTurn> open;
  for (const auto& [start, slot] : runs) {
    map_run_to_session_time(engine.anchors, slot, static_cast<double>(start) / 100.0,
                            static_cast<double>(engine.frames_scanned) / 100.0, open);
  }
  return open;
}

std::vector<std::vector<float>> push_window_audio(std::map<std::uint8_t, std::vector<float>>& windows,
                                                  std::uint8_t slot, std::span<const float> samples) {
  auto& window = windows[slot];
  window.insert(window.end(), samples.begin(), samples.end());
  std::vector<std::vector<float>> full;
  std::size_t cut = 0;
  // Cuts off whole windows and leaves the remainder for the next frames of this slot. A window may
  // therefore join speech from separate moments.
  while (window.size() - cut >= WINDOW_SAMPLES) {
    full.emplace_back(window.begin() + static_cast<std::ptrdiff_t>(cut),
                      window.begin() + static_cast<std::ptrdiff_t>(cut + WINDOW_SAMPLES));
    cut += WINDOW_SAMPLES;
  }
  if (cut > 0) window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(cut));
  return full;
}

// Scales float samples to 16 bits: 0.5 becomes 16384, while 1.0 would become 32768 and is clamped
// to 32767.
std::expected<std::vector<float>, std::string> embed_window(SlotEncoder& encoder, std::span<const float> samples) {
  std::vector<std::int16_t> pcm;
  pcm.reserve(samples.size());
  for (const float sample : samples) {
    // Truncation toward zero after the clamp; a not-a-number becomes 0.
    const float scaled = std::clamp(sample * 32768.0f, -32768.0f, 32767.0f);
    pcm.push_back(std::isnan(scaled) ? std::int16_t{0} : static_cast<std::int16_t>(scaled));
  }
  return encoder.embed(pcm);
}

void update_slot_embeddings(SlotEngine& engine, std::span<const std::uint8_t> activity) {
  if (!engine.encoder) {
    engine.frames_examined = activity.size();
    return;
  }
  bool added = false;
  for (std::uint64_t i = engine.frames_examined; i < activity.size(); ++i) {
    const std::uint8_t c = activity[i];
    // Only frames with exactly one speaker are used, since overlapping voices would blur the
    // embedding: 0b0100 goes to slot 2, while 0b0101 is skipped.
    if (c == 0 || (c & (c - 1)) != 0) continue;
    const auto slot = static_cast<std::uint8_t>(std::countr_zero(c));
    const std::uint64_t first = FRAME_SAMPLES * i;
    // audio_base is the stream sample that audio begins at. Frames whose samples are already
    // dropped or not fully held are passed over, and the first test keeps the subtractions from
    // wrapping.
    if (first < engine.audio_base || first - engine.audio_base + FRAME_SAMPLES > engine.audio.size()) continue;
    const auto frame = std::span(engine.audio).subspan(first - engine.audio_base, FRAME_SAMPLES);
    for (auto& window : push_window_audio(engine.windows, slot, frame)) {
      auto embedding = embed_window(*engine.encoder, window);
      if (!embedding) {
        TAVIK_LOG_WARN("live_names::engine", "live speakers: embed window for slot {}: {}", slot, embedding.error());
        // The window's samples are already used up, so a failed embedding is not tried again.
        continue;
      }
      engine.embeddings[slot].push_back(std::move(*embedding));
      engine.embeddings_count += 1;
      added = true;
    }
  }
  engine.frames_examined = activity.size();
  // Examined frames are not looked at again, so their audio can go. The cut is capped at what is
  // held, and audio_base moves by the same amount to keep the two in step.
  const std::uint64_t covered = FRAME_SAMPLES * engine.frames_examined;
  if (covered > engine.audio_base) {
    const std::uint64_t drop = std::min<std::uint64_t>(covered - engine.audio_base, engine.audio.size());
    engine.audio.erase(engine.audio.begin(), engine.audio.begin() + static_cast<std::ptrdiff_t>(drop));
    engine.audio_base += drop;
  }
  // Without a new embedding the centroids are unchanged, so matching again is skipped. They are
  // computed before the lock is taken, to hold the shared voices only for the matching itself.
  if (!added) return;
  SlotCentroids centroids;
  for (const auto& [slot, list] : engine.embeddings) {
    if (auto centroid = embedding_centroid(list)) centroids[slot] = std::move(*centroid);
  }
  std::lock_guard lock(engine.voices->mutex);
  engine.names = name_slots(centroids, engine.voices->voices, engine.names);
}

std::optional<LiveSpeakersEvent> emit_slot_updates(SlotEngine& engine) {
  const std::vector<SlotTurn> open = open_slot_turns(engine);
  // Must come before the labels are built: at.at below throws for a turn whose slot has no label,
  // and labels are made from the ordinals.
  assign_slot_ordinals(engine, open);
  std::map<std::uint8_t, LiveSlotName> labels;
  {
    std::lock_guard lock(engine.voices->mutex);
    const auto& voices = engine.voices->voices;
    for (const auto& [slot, ordinal] : engine.ordinals) {
      const auto named = engine.names.find(slot);
      // Names hold an index into the shared voices, which may have shrunk since the match; an
      // index out of range falls back to the ordinal.
      if (named != engine.names.end() && named->second.voice < voices.size()) {
        const LiveVoice& voice = voices[named->second.voice];
        labels[slot] = VoiceName{voice.voice_id, voice.is_me ? std::string("Me") : voice.display_name};
      } else {
        labels[slot] = OrdinalName{ordinal};
      }
    }
  }
  // Nothing is sent when turns, open runs and labels are all as last sent, except that the first
  // update always goes out.
  if (engine.updates_count != 0 && engine.closed_turns.size() <= engine.last_closed_count &&
      same_open(open, engine.last_open) && labels == engine.last_labels) {
    return std::nullopt;
  }
  // A full update repeats every closed turn, others only the new ones: with 5 sent and 7 closed, a
  // partial update carries the turns at index 5 and 6. Open turns and labels are complete in both.
  const bool full = engine.updates_count % FULL_UPDATE_EVERY == 0;
  const std::size_t first = full ? 0 : static_cast<std::size_t>(engine.last_closed_count);
  LiveSpeakersEvent event{.track = engine.track, .full = full};
  std::map<std::uint8_t, std::size_t> at;
  for (const auto& [slot, label] : labels) {
    at[slot] = event.tracks.size();
    event.tracks.push_back(SlotUpdate{.slot = slot, .name = label});
  }
  for (std::size_t i = first; i < engine.closed_turns.size(); ++i) {
    const auto& turn = engine.closed_turns[i];
    event.tracks[at.at(turn.slot)].turns.push_back({turn.start_s, turn.end_s});
  }
  for (const auto& turn : open) event.tracks[at.at(turn.slot)].open.push_back({turn.start_s, turn.end_s});
  // From here the update counts as sent, so the caller must deliver the event; a partial one
  // thrown away would leave its turns missing until the next full update.
  engine.updates_count += 1;
  engine.last_closed_count = engine.closed_turns.size();
  engine.last_open = open;
  engine.last_labels = std::move(labels);
  return event;
}

std::optional<LiveSpeakersEvent> drop_naming_without_voices(SlotEngine& engine, std::uint64_t stream_frames) {
  // With neither encoder nor names there is nothing left to drop, which makes the repeated calls
  // from the worker cheap.
  if (!engine.encoder && engine.names.empty()) return std::nullopt;
  {
    // The lock ends with this block because emit_slot_updates takes the same mutex.
    std::lock_guard lock(engine.voices->mutex);
    if (!engine.voices->voices.empty()) return std::nullopt;
  }
  // Everything derived from voices goes, while turns and ordinals stay, so slots that had names
  // fall back to their numbers.
  engine.encoder.reset();
  engine.names.clear();
  engine.embeddings.clear();
  engine.windows.clear();
  engine.audio.clear();
  engine.audio_base = FRAME_SAMPLES * stream_frames;
  return emit_slot_updates(engine);
}

// Builds the whole overlay from the current state, open turns included. It may assign ordinals but
// leaves the record of what was sent alone, so writing a file does not hold back an event.
Overlay snapshot_track_result(SlotEngine& engine, std::optional<std::string> failure) {
  const std::vector<SlotTurn> open = open_slot_turns(engine);
  assign_slot_ordinals(engine, open);
  std::vector<SlotTurn> turns = engine.closed_turns;
  turns.insert(turns.end(), open.begin(), open.end());
  std::ranges::stable_sort(turns, by_start_then_slot);
  Overlay overlay;
  std::set<std::uint8_t> slots;
  for (const auto& turn : turns) {
    overlay.turns.push_back(OverlayTurn{turn.slot, turn.start_s, turn.end_s});
    slots.insert(turn.slot);
  }
  overlay.speakers = static_cast<std::uint32_t>(slots.size());
  std::vector<LiveVoice> voices;
  {
    std::lock_guard lock(engine.voices->mutex);
    // Copied so that the lock is not held while the names are put together.
    voices = engine.voices->voices;
  }
  for (const auto& [slot, ordinal] : engine.ordinals) {
    OverlayName name{.slot = slot, .ordinal = ordinal, .voice_id = std::nullopt};
    const auto named = engine.names.find(slot);
    if (named != engine.names.end() && named->second.voice < voices.size()) {
      name.voice_id = voices[named->second.voice].voice_id;
    }
    overlay.names.push_back(std::move(name));
  }
  // The map runs by slot; the file lists names by order of appearance.
  std::ranges::stable_sort(overlay.names, {}, &OverlayName::ordinal);
  for (const auto& [slot, run] : engine.first_label.first_runs) {
    const double start = static_cast<double>(run.first) / 100.0;
    const double end = static_cast<double>(run.second) / 100.0;
    overlay.first_turns.push_back(OverlayTurn{slot, mapped_start(engine.anchors, start), mapped_end(engine.anchors, end)});
  }
  std::ranges::stable_sort(overlay.first_turns, [](const OverlayTurn& a, const OverlayTurn& b) {
    return std::strong_order(a.start_s, b.start_s) < 0;
  });
  overlay.diarizer = "nemotron";
  overlay.model = "nemotron3/fast32";
  overlay.mode = "streaming";
  overlay.load_seconds = engine.load_seconds;
  overlay.audio_seconds = static_cast<double>(engine.samples_fed) / 16000.0;
  overlay.origin_s = 0.0;
  overlay.updates = engine.updates_count;
  // Before the first label there is no mean, and the field stays empty instead of dividing by
  // zero.
  if (engine.first_label.latency_count != 0) {
    overlay.first_label_latency_mean_s =
        engine.first_label.latency_sum / static_cast<double>(engine.first_label.latency_count);
  }
  overlay.failure = std::move(failure);
  // Left empty without an encoder, so zero means that an encoder was there but has produced
  // nothing yet.
  if (engine.encoder) overlay.embeddings = engine.embeddings_count;
  return overlay;
}

// The full flag tells the reader whether turns replaces what it has or adds to it.
std::string live_speakers_event_json(const LiveSpeakersEvent& event) {
  json::Writer w;
  w.begin_object();
  w.key("session_id");
  w.string(event.session_id);
  w.key("track");
  w.string(live_track_name(event.track));
  w.key("full");
  w.boolean(event.full);
  w.key("tracks");
  w.begin_array();
  for (const auto& update : event.tracks) {
    w.begin_object();
    w.key("slot");
    w.u64(update.slot);
    serialize_turn_spans(w, "turns", update.turns);
    serialize_turn_spans(w, "open", update.open);
    serialize_live_slot_name(w, update.name);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take_text();
}

}  // namespace tavik::live_names

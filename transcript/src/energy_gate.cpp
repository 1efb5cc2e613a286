/*
 * Derives a loudness threshold for a session's microphone from the session's own recordings and,
 * on request, deletes the microphone segments whose peak stays under it. Seconds are split by
 * whether the system track plays: those give the residue level, the others the user's speech
 * level, and the threshold has to fit between the two. apply_energy_gate measures the chunks
 * first, then derives one threshold from the pooled levels, and judges segments last, because no
 * threshold exists until the whole session is measured. The remaining functions work on a single
 * recording, to calibrate a level or to find the seconds that hold sound.
 */
#include "tavik/transcript/energy_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "tavik/sealfile/session_location.h"
#include "tavik/transcript/audio_levels.h"
#include "tavik/transcript/segment_edit.h"

namespace tavik::transcript {
namespace {

constexpr float SYSTEM_PLAYS_DBFS = -50.0f;
constexpr float SPEECH_FLOOR_DBFS = -60.0f;
constexpr std::size_t MIN_WINDOWS = 10;
constexpr float GATE_MIN_DBFS = -60.0f;
constexpr float GATE_MAX_DBFS = -20.0f;
constexpr float VOICED_RMS_DBFS = -65.0f;
constexpr std::uint64_t CALIBRATION_WINDOW_MS = 250;
constexpr float CALIBRATION_FLOOR_DBFS = -50.0f;
constexpr std::size_t CALIBRATION_MIN_WINDOWS = 8;

// With `system` false, the first track of any other kind is taken as the microphone.
const TrackTranscript* first_track(const ChunkTranscript& chunk, bool system) {
  for (const TrackTranscript& track : chunk.tracks) {
    if ((track.track == TrackKind::System) == system) return &track;
  }
  return nullptr;
}

// Carries one chunk's peaks from the measuring loop of apply_energy_gate to the judging loop, so
// the audio need not be kept. `segments` runs parallel to the microphone track's segments.
struct ChunkMeasure {
  std::size_t chunk = 0;
  std::size_t mic_track = 0;                     // index into the chunk's tracks
  std::vector<std::pair<bool, float>> segments;  // measured, peak
};

}  // namespace

// Picks the nearest value without interpolating: 10 values at 0.75 give position 6.75 and so index
// 7. `sorted` must be ascending and not empty, since size() - 1 would wrap; the callers here check
// for a minimum count first.
float percentile_pick(std::span<const float> sorted, float fraction) {
  const float position = static_cast<float>(sorted.size() - 1) * fraction;
  const auto index = static_cast<std::size_t>(std::round(position));
  return sorted[std::min(index, sorted.size() - 1)];
}

SpeechResidueLevels measure_speech_and_residue(const WavAudio& mic, const WavAudio& system) {
  SpeechResidueLevels levels;
  const std::uint64_t common = std::min(mic.duration_ms(), system.duration_ms());
  // Only full seconds covered by both recordings count: 2500 ms against 3000 ms gives two windows.
  for (std::uint64_t k = 0; k + 1000 <= common; k += 1000) {
    const float m = peak_level_dbfs(span_samples(mic, k, k + 1000));
    const auto system_level = rms_level_dbfs(span_samples(system, k, k + 1000));
    // A second without an RMS level counts as one in which the system track is quiet. Residue
    // takes the microphone's peak however low it is, while speech needs more than -60 dBFS, so
    // that pauses do not pull the speech level down.
    if (system_level && *system_level > SYSTEM_PLAYS_DBFS) {
      levels.residue.push_back(m);
    } else if (m > SPEECH_FLOOR_DBFS) {
      levels.speech.push_back(m);
    }
  }
  return levels;
}

std::optional<SpeechResidueLevels> measure_files_speech_and_residue(const std::filesystem::path& mic_path,
                                                                    const std::filesystem::path& system_path) {
  auto mic = read_wav_tolerant(mic_path);
  if (!mic) return std::nullopt;
  auto system = read_wav_tolerant(system_path);
  if (!system) return std::nullopt;
  return measure_speech_and_residue(*mic, *system);
}

namespace {

// Windows are one second long, so a count of windows reads directly as seconds.
std::string seconds_text(std::size_t n) { return fmt::format("{} second{}", n, n == 1 ? "" : "s"); }

// The gate and, without a threshold, the words for what fell short.
struct DerivedGate {
  EnergyGateStats stats;
  std::string shortfall;
};

// Takes its lists by value because it sorts them. Counts and levels are filled in before the early
// returns, so a failed derivation still reports them. `shortfall` is empty exactly when a
// threshold was set.
DerivedGate derive_gate(std::vector<float> speech, std::vector<float> residue) {
  std::sort(speech.begin(), speech.end());
  std::sort(residue.begin(), residue.end());
  DerivedGate gate;
  EnergyGateStats& stats = gate.stats;
  stats.speech_windows = speech.size();
  stats.residue_windows = residue.size();
  if (speech.size() >= MIN_WINDOWS) stats.speech_dbfs = percentile_pick(speech, 0.75f);
  // This level is for the report; the threshold below is worked out from the residue windows
  // themselves.
  if (residue.size() >= MIN_WINDOWS) stats.residue_dbfs = percentile_pick(residue, 0.2f);
  if (!stats.speech_dbfs) {
    gate.shortfall = fmt::format(
        "only {} of microphone speech while the system track was quiet ({} needed), so the user's speech level is "
        "not known",
        seconds_text(speech.size()), MIN_WINDOWS);
    return gate;
  }
  // With speech at -20 dBFS the cut is -30. If the 90th percentile of the residue under it is -45,
  // m is -39 and becomes the threshold; at -34, m would be -28, above the cut, and no threshold is
  // set.
  const float cut = *stats.speech_dbfs - 10.0f;
  std::vector<float> below;
  for (const float r : residue) {
    if (r < cut) below.push_back(r);
  }
  if (below.size() < MIN_WINDOWS) {
    gate.shortfall = fmt::format(
        "only {} in which the system track played and the microphone stayed 10 dB under the speech level of "
        "{:.1f} dBFS ({} needed; {} with the system track playing in all)",
        seconds_text(below.size()), *stats.speech_dbfs, MIN_WINDOWS, seconds_text(residue.size()));
    return gate;
  }
  const float m = percentile_pick(below, 0.9f) + 6.0f;
  if (cut < m) {
    gate.shortfall = fmt::format(
        "the microphone's level while the system track played ({:.1f} dBFS with 6 dB to spare) reaches within 10 dB "
        "of the speech level of {:.1f} dBFS",
        m, *stats.speech_dbfs);
    return gate;
  }
  // The clamp comes after the test against the cut, which therefore sees the raw value: an m of
  // -74 passes and is then raised to -60.
  stats.threshold_dbfs = std::clamp(m, GATE_MIN_DBFS, GATE_MAX_DBFS);
  return gate;
}

}  // namespace

EnergyGateStats compute_energy_gate(std::vector<float> speech, std::vector<float> residue) {
  return derive_gate(std::move(speech), std::move(residue)).stats;
}

std::string energy_gate_shortfall(std::vector<float> speech, std::vector<float> residue) {
  return derive_gate(std::move(speech), std::move(residue)).shortfall;
}

// With `apply` false the transcript stays as it is: the verdicts still carry the peaks, but all of
// them read as kept.
EnergyGateReport apply_energy_gate(SessionTranscript& transcript, const std::filesystem::path& session_dir,
                                   bool apply) {
  std::vector<float> speech;
  std::vector<float> residue;
  std::vector<ChunkMeasure> measures;
  for (std::size_t c = 0; c < transcript.chunks.size(); ++c) {
    const ChunkTranscript& chunk = transcript.chunks[c];
    const TrackTranscript* mic_track = first_track(chunk, false);
    const TrackTranscript* system_track = first_track(chunk, true);
    // A chunk without both tracks, or without a readable microphone recording, gets no verdicts
    // and loses no segments.
    if (mic_track == nullptr || system_track == nullptr) continue;
    const auto mic = read_wav_tolerant(sealfile::path_join(session_dir, mic_track->source_wav_relative.string()));
    if (!mic) continue;
    const auto system = read_wav_tolerant(sealfile::path_join(session_dir, system_track->source_wav_relative.string()));
    // An unreadable system recording costs only this chunk's share in the levels; its segments are
    // still judged by the threshold found from other chunks.
    if (system) {
      SpeechResidueLevels levels = measure_speech_and_residue(*mic, *system);
      speech.insert(speech.end(), levels.speech.begin(), levels.speech.end());
      residue.insert(residue.end(), levels.residue.begin(), levels.residue.end());
    }
    ChunkMeasure measure{c, static_cast<std::size_t>(mic_track - chunk.tracks.data()), {}};
    const std::uint64_t duration = mic->duration_ms();
    for (const Segment& segment : mic_track->segments) {
      // A segment that starts at or after the end of the recording has no audio to measure. The
      // silent level is a placeholder, and the false flag keeps the segment from being dropped
      // because of it.
      if (segment.start_ms >= duration) {
        measure.segments.emplace_back(false, SILENT_DBFS);
      } else {
        measure.segments.emplace_back(true, peak_level_dbfs(span_samples(*mic, segment.start_ms, segment.end_ms)));
      }
    }
    measures.push_back(std::move(measure));
  }

  EnergyGateReport report;
  DerivedGate derived = derive_gate(std::move(speech), std::move(residue));
  report.stats = derived.stats;
  report.no_threshold = std::move(derived.shortfall);
  const bool gates = apply && report.stats.threshold_dbfs.has_value();
  for (const ChunkMeasure& measure : measures) {
    ChunkTranscript& chunk = transcript.chunks[measure.chunk];
    std::vector<Segment>& segments = chunk.tracks[measure.mic_track].segments;
    const std::size_t count = std::min(measure.segments.size(), segments.size());
    std::vector<bool> keep(segments.size(), true);
    for (std::size_t i = 0; i < count; ++i) {
      const auto [measured, peak] = measure.segments[i];
      const bool below = report.stats.threshold_dbfs && peak < *report.stats.threshold_dbfs;
      SegmentGateVerdict verdict;
      verdict.measured = measured;
      verdict.peak_dbfs = peak;
      verdict.chunk_index = chunk.chunk_index;
      verdict.start_ms = segments[i].start_ms;
      verdict.end_ms = segments[i].end_ms;
      verdict.kept = !(gates && measured && below);
      keep[i] = verdict.kept;
      // Recorded before the mask is applied, so the report also covers the segments that are
      // dropped.
      report.verdicts.push_back(verdict);
    }
    if (gates) {
      const std::size_t before = segments.size();
      retain_by_mask(segments, keep);
      report.dropped += before - segments.size();
    }
  }
  return report;
}

// Needs 8 windows above the floor, 2 seconds of sound in total, though not in one stretch. With
// exactly 8, the position is 6.3 and the second loudest peak is returned, so one outlier does not
// set the level.
std::optional<float> measure_energy_gate(const WavAudio& recording) {
  std::vector<float> peaks;
  const std::uint64_t duration = recording.duration_ms();
  for (std::uint64_t i = 0; i + CALIBRATION_WINDOW_MS <= duration; i += CALIBRATION_WINDOW_MS) {
    // A silent window reads −120, so the floor also leaves out windows
    // whose peak is 0.
    const float p = peak_level_dbfs(span_samples(recording, i, i + CALIBRATION_WINDOW_MS));
    if (p > CALIBRATION_FLOOR_DBFS) peaks.push_back(p);
  }
  if (peaks.size() < CALIBRATION_MIN_WINDOWS) return std::nullopt;
  std::sort(peaks.begin(), peaks.end());
  return percentile_pick(peaks, 0.9f);
}

// A partial last second gets a flag of its own, so 2500 ms gives three. `peak_threshold_dbfs` is
// not read in RMS mode.
std::vector<bool> voiced_seconds(const WavAudio& signal, bool use_rms, float peak_threshold_dbfs) {
  std::vector<bool> flags;
  const std::uint64_t duration = signal.duration_ms();
  for (std::uint64_t start = 0; start < duration; start += 1000) {
    const auto window = span_samples(signal, start, std::min<std::uint64_t>(start + 1000, duration));
    if (use_rms) {
      const auto level = rms_level_dbfs(window);
      flags.push_back(level && *level > VOICED_RMS_DBFS);
    } else {
      flags.push_back(peak_threshold_dbfs < peak_level_dbfs(window));
    }
  }
  return flags;
}

// A recording of zero length gives no flags and so counts as silent, while a read failure is
// returned as an error. The 0.0f has no effect in RMS mode.
WavIoResult<bool> is_silent_wav(const std::filesystem::path& path) {
  auto audio = read_wav_tolerant(path);
  if (!audio) return std::unexpected(std::move(audio).error());
  const std::vector<bool> flags = voiced_seconds(*audio, true, 0.0f);
  return std::none_of(flags.begin(), flags.end(), [](bool voiced) { return voiced; });
}

}  // namespace tavik::transcript
